/*
 * Assembles the application description entirely from compiled-in values: product name, the
 * version from the product header, the identifier, one main window of 1200 by 800 with a 900 by
 * 600 minimum, the engine companion program and the embedded page table.
 */
#include "app_context.hpp"

#include "product/product.hpp"
#include "scheme.hpp"

namespace ombrix::shell {

std::string PageOrigin() { return std::string(kScheme) + "://" + std::string(kPageHost); }

std::expected<AppContext, std::string> build_app_context() {
  AppContext ctx;
  ctx.productName = "Ombrix";
  ctx.version = std::string(product::kVersion);
  ctx.identifier = "com.ombrix.desktop";
  ctx.windows.push_back(WindowSettings{
      .label = "main",
      .createAtStart = true,
      .page = "index.html",
      .title = "Ombrix API Client",
      .width = 1200,
      .height = 800,
      .minWidth = 900,
      .minHeight = 600,
  });
  ctx.externalBins = {"ombrix-desktop-engine"};
  ctx.assets = &EmbeddedAssets();
  // Fails early when the start page is absent, because Resolve falls back to /index.html for every
  // unknown path.
  if (ctx.assets->Find("/index.html") == nullptr) {
    return std::unexpected("the compiled-in page files have no /index.html");
  }
  return ctx;
}

}  // namespace ombrix::shell
