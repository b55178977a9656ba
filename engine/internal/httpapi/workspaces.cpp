/*
 * Lists every workspace from the store as a JSON array, sending an absent description as null. A
 * store failure answers through ErrorResponse instead.
 */
#include "httpapi/router.hpp"

namespace ombrix::httpapi {

Response Api::listWorkspaces(Request&) {
  auto list = workspaces_.List();
  if (!list) return ErrorResponse(list.error());
  util::Json out = util::Json::array();
  for (const auto& w : *list) {
    out.push_back({{"id", w.id},
                   {"name", w.name},
                   {"description", util::OrNull(w.description)},
                   {"type", w.type},
                   {"owner_id", w.ownerId},
                   {"created_at", w.createdAt},
                   {"updated_at", w.updatedAt}});
  }
  return Response::Json(200, out);
}

}  // namespace ombrix::httpapi
