/*
 * Tests the ODE wire codec at three levels. Messages are a 16-byte big-endian header plus a
 * payload, handled by EncodeHeader, DecodeHeader, EncodeMessage and DecodeMessage. Frame payloads
 * are a 4-byte JSON length, a JSON header, then image data, handled by ParseFrameMessage and
 * EncodeFramePayload. JSON records go through EncodeJSON and ParseMessage. Limit tests copy their
 * input into ExactBytes so any read past the end trips the address sanitizer, and they check that
 * decoded payloads point into the caller's buffer.
 */
#include "vm/ode/message.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vm/ode/frame.hpp"
#include "vm/ode/records.hpp"

namespace tessaline::vm::ode {
namespace {

// Bytes in a heap block of exactly their size, so that a read past the end is caught by the
// address sanitizer instead of landing in a string's spare capacity.
class ExactBytes {
 public:
  // Empty input still gets a one-byte block, but view() reports size zero, so touching that byte
  // is outside the view.
  explicit ExactBytes(const std::string& bytes)
      : m_size(bytes.size()), m_data(new char[bytes.size() == 0 ? 1 : bytes.size()]) {
    std::memcpy(m_data.get(), bytes.data(), bytes.size());
  }
  // The view borrows m_data, so anything decoded from it is only usable while this object lives.
  std::string_view view() const { return {m_data.get(), m_size}; }

 private:
  size_t m_size;
  std::unique_ptr<char[]> m_data;
};

// Hand-builds an encoded header whose Length can disagree with the bytes placed after it, which is
// how the truncation and size-limit cases are made.
std::string header_bytes(uint8_t type, uint32_t length, uint64_t timestamp = 0) {
  Header header;
  header.Type = static_cast<MessageType>(type);
  header.Length = length;
  header.Timestamp = timestamp;
  std::string out(k_header_size, '\0');
  // EncodeHeader fills exactly k_header_size bytes in place, so the string must be sized first.
  EncodeHeader(header, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

TEST(MessageCodec, HeaderIsBigEndianAndRoundTrips) {
  Header header{.Version = 7,
                .Type = MessageType::MSG_FRAME,
                .Flags = 0xaa,
                .Reserved = 0xbb,
                .Length = 0x01020304,
                .Timestamp = 0x1122334455667788};
  uint8_t bytes[k_header_size];
  EncodeHeader(header, bytes);
  // The layout is version, type (MSG_FRAME is 0x20), flags and reserved at one byte each, then
  // length in 4 bytes and timestamp in 8, both most significant byte first: 16 bytes in all.
  const std::vector<uint8_t> want{0x07, 0x20, 0xaa, 0xbb, 0x01, 0x02, 0x03, 0x04,
                                  0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + k_header_size), want);
  auto decoded = DecodeHeader(std::string_view(reinterpret_cast<char*>(bytes), k_header_size));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, header);

  // An encoded message carries its payload's real length, whatever the header said.
  Message message = NewRawMessage(MessageType::MSG_PING, "{\"timestamp\":5}");
  // The bogus 99 shows EncodeMessage recomputes the length from the payload: 15 bytes for
  // {"timestamp":5}.
  message.header.Length = 99;
  const std::string wire = EncodeMessage(message);
  auto view = DecodeMessage(wire);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->header.Version, 1);
  EXPECT_EQ(view->header.Length, 15u);
  EXPECT_EQ(view->payload, "{\"timestamp\":5}");
  EXPECT_GT(view->header.Timestamp, 1600000000000000u);
}

// At least 16 bytes are needed for a header. A declared length above k_max_payload (16777216) is
// refused before the bytes are counted. The whole message must then hold 16 + length bytes; length
// 10 with "abc" has 19 < 26. Bytes after the payload are ignored, and a payload of exactly the
// maximum is accepted.
TEST(MessageCodec, DecodeMessageLimits) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;    // empty: accepted
    size_t payload_size;  // when accepted
  };
  const std::string max_payload(k_max_payload, 'p');
  const std::vector<Case> cases = {
      {"empty", "", "header too short: 0 < 16", 0},
      {"15 bytes", std::string(15, '\x01'), "header too short: 15 < 16", 0},
      {"header only, no payload", header_bytes(0x05, 0), "", 0},
      {"length above 16 MiB", header_bytes(0x20, 16777217) + "x",
       "payload too large: 16777217 > 16777216", 0},
      {"largest length", header_bytes(0x20, 4294967295u),
       "payload too large: 4294967295 > 16777216", 0},
      {"16 MiB payload", header_bytes(0x20, 16777216) + max_payload, "", 16777216},
      {"16 MiB payload one byte short", header_bytes(0x20, 16777216) + max_payload.substr(1),
       "message truncated: 16777231 < 16777232", 0},
      {"truncated small payload", header_bytes(0x06, 10) + "abc", "message truncated: 19 < 26", 0},
      {"bytes after the payload ignored", header_bytes(0x06, 3) + "abcdef", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBytes bytes(c.bytes);
    auto decoded = DecodeMessage(bytes.view());
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().message();
      EXPECT_EQ(decoded->payload.size(), c.payload_size);
      // The payload is a view 16 bytes into the input, not a copy.
      EXPECT_EQ(decoded->payload.data(), bytes.view().data() + k_header_size);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
}

// Prefixes rest with n as 4 big-endian bytes. n is not checked against rest, so cases can declare
// any length.
std::string frame_payload(uint32_t n, const std::string& rest) {
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + rest;
}

TEST(FrameParsing, Limits) {
  const std::string json = R"({"seq":7,"encoder":"jpeg","width":64,"height":48,"keyframe":true})";
  struct Case {
    const char* name;
    std::string payload;
    std::string error;  // prefix of the error; empty: accepted
    std::string data;
  };
  // Under 4 bytes there is no length to read. A length one past the 65-byte JSON gives 66 and is
  // refused. Length 0 leaves empty JSON, which fails to parse. seq must fit in unsigned 32 bits
  // and width must be a number. Whatever follows the JSON header becomes the frame data.
  const std::vector<Case> cases = {
      {"empty", "", "payload too short for frame header length", ""},
      {"three bytes", std::string(3, '\0'), "payload too short for frame header length", ""},
      {"length past the payload", frame_payload(json.size() + 1, json), "invalid header length: 66",
       ""},
      {"largest length", frame_payload(0xffffffffu, json), "invalid header length: 4294967295", ""},
      {"length zero", frame_payload(0, json), "failed to unmarshal frame header: ", ""},
      {"not JSON", frame_payload(3, "{x}"), "failed to unmarshal frame header: ", ""},
      {"not an object", frame_payload(2, "[]"), "failed to unmarshal frame header: ", ""},
      {"seq negative", frame_payload(10, R"({"seq":-1})"), "failed to unmarshal frame header: seq",
       ""},
      {"seq past 32 bits", frame_payload(18, R"({"seq":4294967296})"),
       "failed to unmarshal frame header: seq", ""},
      {"width as text", frame_payload(13, R"({"width":"1"})"),
       "failed to unmarshal frame header: width", ""},
      {"header and data", frame_payload(json.size(), json + "\xff\xd8JPEG"), "", "\xff\xd8JPEG"},
      {"header without data", frame_payload(json.size(), json), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBytes bytes(c.payload);
    auto frame = ParseFrameMessage(bytes.view());
    if (c.error.empty()) {
      ASSERT_TRUE(frame) << frame.error().message();
      // Members in order: seq, encoder, width, height, keyframe, dirty rectangles.
      EXPECT_EQ(frame->header, (FrameMessage{7, "jpeg", 64, 48, true, {}}));
      EXPECT_EQ(frame->data, c.data);
    } else {
      ASSERT_FALSE(frame);
      // Only the prefix in the table is pinned; the rest of the error text is left free.
      EXPECT_EQ(frame.error().message().substr(0, c.error.size()), c.error)
          << frame.error().message();
    }
  }
}

// A null width or keyframe reads as 0 or false, and a null rectangle reads as a zero Rect. The
// unknown "extra" member, nested value and all, is skipped.
TEST(FrameParsing, DirtyRectanglesAndNullsReadAsAbsent) {
  const std::string json =
      R"({"seq":1,"encoder":"webp","width":null,"keyframe":null,"dirty_rects":[{"x":1,"y":2,"width":3,"height":4},null],"extra":{"a":[1]}})";
  auto frame = ParseFrameMessage(frame_payload(json.size(), json));
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(frame->header.Width, 0);
  EXPECT_FALSE(frame->header.Keyframe);
  ASSERT_EQ(frame->header.DirtyRects.size(), 2u);
  EXPECT_EQ(frame->header.DirtyRects[0], (Rect{1, 2, 3, 4}));
  EXPECT_EQ(frame->header.DirtyRects[1], Rect{});
  // Written back, the header reads the same.
  const std::string written = EncodeFramePayload(frame->header, "d");
  auto again = ParseFrameMessage(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->header, frame->header);
  EXPECT_EQ(again->data, "d");
}

TEST(Records, WireTextsAndOmissions) {
  HelloMessage hello{"1.0.0", "vm1", "", "terminal", {}};
  EXPECT_EQ(EncodeJSON(hello), R"({"client_version":"1.0.0","vm_id":"vm1","profile":"terminal"})");
  hello.Token = "t0k";
  hello.Capabilities = {"jpeg", "webp", "input", "clipboard"};
  EXPECT_EQ(
      EncodeJSON(hello),
      R"({"client_version":"1.0.0","vm_id":"vm1","token":"t0k","profile":"terminal","capabilities":["jpeg","webp","input","clipboard"]})");
  EXPECT_EQ(EncodeJSON(KeyEventMessage{"a", "Keya", true, {}}),
            R"({"key":"a","code":"Keya","down":true,"modifiers":null})");
  EXPECT_EQ(EncodeJSON(KeyEventMessage{"A", "KeyA", false, {"Shift"}}),
            R"({"key":"A","code":"KeyA","down":false,"modifiers":["Shift"]})");
  EXPECT_EQ(EncodeJSON(PongMessage{5, 6}), R"({"timestamp":5,"received_at":6})");
  EXPECT_EQ(EncodeJSON(ClipboardMessage{}), "{}");
  // A VM ID that is not valid UTF-8 still gives valid JSON.
  EXPECT_EQ(EncodeJSON(DisconnectMessage{"a\xff"}), "{\"reason\":\"a\\ufffd\"}");
}

// Every record with every member set: its exact wire text, and that text read back gives the
// record again.
TEST(Records, EveryRecordWritesItsMembersInOrderAndReadsBack) {
  // std::decay_t strips the const reference so ParseMessage gets the plain record type. The exact
  // text fixes key order, and parsing it back must give an equal record.
  const auto check = [](const auto& record, std::string_view wire) {
    using Record = std::decay_t<decltype(record)>;
    SCOPED_TRACE(wire);
    EXPECT_EQ(EncodeJSON(record), wire);
    auto parsed = ParseMessage<Record>(wire);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_TRUE(*parsed == record);
  };
  check(
      HelloAckMessage{"2", "s-1", "office", 1920, 1080, {"jpeg"}},
      R"({"server_version":"2","session_id":"s-1","profile":"office","width":1920,"height":1080,"capabilities":["jpeg"]})");
  // Empty capabilities are dropped but zero width and height are still written, and ErrorMessage
  // writes every member even at its defaults.
  check(HelloAckMessage{"2", "s-1", "office", 0, 0, {}},
        R"({"server_version":"2","session_id":"s-1","profile":"office","width":0,"height":0})");
  check(ErrorMessage{403, "denied", true}, R"({"code":403,"message":"denied","fatal":true})");
  check(ErrorMessage{}, R"({"code":0,"message":"","fatal":false})");
  // Data is base64 on the wire: bytes 00 ff give "AP8=", "hi" gives "aGk=". Empty text and
  // mime_type are omitted.
  check(ClipboardMessage{"hi", "text/plain", std::string("\x00\xff", 2)},
        R"({"text":"hi","mime_type":"text/plain","data":"AP8="})");
  check(ClipboardMessage{"", "", "hi"}, R"({"data":"aGk="})");
  check(ResizeMessage{-1, 2}, R"({"width":-1,"height":2})");
  check(CursorPosMessage{3, 4}, R"({"x":3,"y":4})");
  // The minimum int64 is written as a subtraction because 9223372036854775808 does not fit in
  // int64 before negation.
  check(PingMessage{-9223372036854775807 - 1}, R"({"timestamp":-9223372036854775808})");
  check(PongMessage{1, 2}, R"({"timestamp":1,"received_at":2})");
  check(DisconnectMessage{"bye"}, R"({"reason":"bye"})");
  // The largest 32-bit seq survives the round trip, and a zero rectangle is written out in full.
  check(
      FrameMessage{4294967295u, "jpeg", 640, 480, true, {{1, 2, 3, 4}, {}}},
      R"({"seq":4294967295,"encoder":"jpeg","width":640,"height":480,"keyframe":true,"dirty_rects":[{"x":1,"y":2,"width":3,"height":4},{"x":0,"y":0,"width":0,"height":0}]})");
  check(FrameMessage{0, "", 0, 0, false, {}},
        R"({"seq":0,"encoder":"","width":0,"height":0,"keyframe":false})");
  check(
      HelloMessage{"1", "vm", "t", "p", {"a", "b"}},
      R"({"client_version":"1","vm_id":"vm","token":"t","profile":"p","capabilities":["a","b"]})");
  check(KeyEventMessage{"A", "KeyA", true, {"Shift", "Control"}},
        R"({"key":"A","code":"KeyA","down":true,"modifiers":["Shift","Control"]})");
}

// Where a member of the wrong type sits is named by its key, also within a list of rectangles.
TEST(Records, ErrorsNameTheMember) {
  // A list element is named by list and index, but a bad member inside an element is named by its
  // own key only, as "y" below.
  EXPECT_EQ(ParseMessage<FrameMessage>(R"({"seq":-1})").error().message(),
            "failed to unmarshal message: seq: number out of range");
  EXPECT_EQ(ParseMessage<FrameMessage>(R"({"dirty_rects":[{"x":1},7]})").error().message(),
            "failed to unmarshal message: dirty_rects[1]: cannot read number as object");
  EXPECT_EQ(ParseMessage<FrameMessage>(R"({"dirty_rects":[{"y":"1"}]})").error().message(),
            "failed to unmarshal message: y: cannot read string as integer");
  EXPECT_EQ(ParseMessage<HelloMessage>(R"({"capabilities":["a",2]})").error().message(),
            "failed to unmarshal message: capabilities[1]: cannot read number as string");
  // Only the prefix is checked; the text after "data: " is not pinned.
  EXPECT_EQ(ParseMessage<ClipboardMessage>(R"({"data":"!!"})")
                .error()
                .message()
                .rfind("failed to unmarshal message: data: ", 0),
            0u);
}

TEST(Records, ParseMessageReadsAndRefuses) {
  // "capabilities": null reads as an empty list.
  auto ack = ParseMessage<HelloAckMessage>(
      R"({"server_version":"2","session_id":"s-1","profile":"office","width":1920,"height":1080,"capabilities":null})");
  ASSERT_TRUE(ack) << ack.error().message();
  EXPECT_EQ(*ack, (HelloAckMessage{"2", "s-1", "office", 1920, 1080, {}}));

  auto clip = ParseMessage<ClipboardMessage>(R"({"text":"hi","data":"aGk="})");
  ASSERT_TRUE(clip);
  // Data is base64-decoded on read, so "aGk=" gives "hi".
  EXPECT_EQ(clip->Data, "hi");

  struct Case {
    const char* payload;
    const char* error;
  };
  // Empty input is refused. A top level that is not an object is named "payload". Integers refuse
  // strings, fractions and values out of range, and booleans refuse numbers.
  const std::vector<Case> refused = {
      {"", "failed to unmarshal message: "},
      {"[1]", "failed to unmarshal message: payload: cannot read array as object"},
      {R"({"code":"403"})", "failed to unmarshal message: code: cannot read string as integer"},
      {R"({"code":1.5})", "failed to unmarshal message: code: cannot read number as integer"},
      {R"({"code":18446744073709551615})", "failed to unmarshal message: code: number"},
      {R"({"fatal":1})", "failed to unmarshal message: fatal: cannot read number as boolean"},
  };
  for (const Case& c : refused) {
    auto parsed = ParseMessage<ErrorMessage>(c.payload);
    ASSERT_FALSE(parsed) << c.payload;
    EXPECT_EQ(parsed.error().message().substr(0, std::strlen(c.error)), c.error)
        << parsed.error().message();
  }
  // Text that is not base64 in "data" refuses the whole record.
  EXPECT_FALSE(ParseMessage<ClipboardMessage>(R"({"data":"!!"})"));
}

}  // namespace
}  // namespace tessaline::vm::ode
