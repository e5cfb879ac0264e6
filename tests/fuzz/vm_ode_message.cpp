// ODE messages come from a VM's display server. Whatever DecodeMessage accepts must lie inside
// the input and encode back to the same bytes; whatever ParseFrameMessage accepts must be a
// suffix of its payload, and its header must write and read back to the same record. The same
// holds for every control record the bytes read as.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vm/ode/frame.hpp"
#include "vm/ode/message.hpp"
#include "vm/ode/records.hpp"

using namespace tessaline::vm::ode;

namespace {

template <class... Records>
void round_trip(std::string_view input) {
  const auto one = [input]<class Record>(const Record*) {
    auto record = ParseMessage<Record>(input);
    if (!record) return;
    auto again = ParseMessage<Record>(EncodeJSON(*record));
    if (!again || !(*again == *record)) std::abort();
  };
  (one(static_cast<const Records*>(nullptr)), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto message = DecodeMessage(input)) {
    const size_t end = k_header_size + message->payload.size();
    if (message->payload.data() != input.data() + k_header_size || end > size) std::abort();
    if (message->header.Length != message->payload.size()) std::abort();
    const std::string again =
        EncodeMessage(Message{message->header, std::string(message->payload)});
    if (again != input.substr(0, end)) std::abort();
  } else if (size >= k_header_size && message.error().message().rfind("header too short", 0) == 0) {
    std::abort();
  }

  // The same bytes as a frame payload.
  if (auto frame = ParseFrameMessage(input)) {
    if (frame->data.data() + frame->data.size() != input.data() + size) std::abort();
    // The parsed view points into the encoded text, which must outlive it.
    const std::string encoded = EncodeFramePayload(frame->header, frame->data);
    auto again = ParseFrameMessage(encoded);
    if (!again || !(again->header == frame->header) || again->data != frame->data) std::abort();
  }

  round_trip<HelloMessage, HelloAckMessage, ErrorMessage, KeyEventMessage, ClipboardMessage,
             ResizeMessage, CursorPosMessage, PingMessage, PongMessage, DisconnectMessage,
             FrameMessage>(input);
  return 0;
}
