#include "provider/store/Transport.h"

namespace postern::provider {

std::chrono::milliseconds TransportTimeLimit(uint64_t messageBytes) {
  return std::chrono::seconds(120 + messageBytes / (256 * 1024));
}
TransportResult RunTransport(const std::vector<std::string>&, const std::string&, std::chrono::milliseconds) {
  return {};
}

}  // namespace postern::provider
