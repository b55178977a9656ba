#include "util/ids.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>

namespace ombrix::util {

std::string NewUUID() {
  // The generator is not thread-safe; one per thread.
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace ombrix::util
