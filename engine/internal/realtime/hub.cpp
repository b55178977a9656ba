#include "realtime/hub.hpp"

namespace ombrix::realtime {

web::Response Hub::HandleLocalWebSocket(web::Request&) {
  return web::Response::Error(501, "realtime relay not available yet");
}

}  // namespace ombrix::realtime
