#include "json/reader.hpp"

#include <rapidjson/reader.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::json {
namespace {

// Writes down every event, so that two readings can be compared.
struct Events final : Handler {
  std::string log;
  bool Null() override { return note("null"); }
  bool Bool(bool b) override { return note(b ? "true" : "false"); }
  bool Number(std::string_view s) override { return note("n:" + std::string(s)); }
  bool String(std::string_view s) override { return note("s:" + std::string(s)); }
  bool Key(std::string_view s) override { return note("k:" + std::string(s)); }
  bool StartObject() override { return note("{"); }
  bool EndObject(const Indices*) override { return note("}"); }
  bool StartArray() override { return note("["); }
  bool EndArray() override { return note("]"); }
  bool note(const std::string& event) {
    log += event;
    log += '\x1e';
    return true;
  }
};

// The reader's own events for RapidJSON's own character-at-a-time loops.
struct ReferenceEvents {
  Events& events;
  bool Null() { return events.Null(); }
  bool Bool(bool b) { return events.Bool(b); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return events.Number({s, n}); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return events.String({s, n}); }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return events.Key({s, n}); }
  bool StartObject() { return events.StartObject(); }
  bool EndObject(rapidjson::SizeType) { return events.EndObject(nullptr); }
  bool StartArray() { return events.StartArray(); }
  bool EndArray(rapidjson::SizeType) { return events.EndArray(); }
};

constexpr unsigned k_read_flags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The same reading by RapidJSON's own character-at-a-time loops (a NUL-terminated stream, for
// which this build has no faster code), as the reference.
std::string reference(const std::string& text) {
  Events events;
  ReferenceEvents reference_events{events};
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text.c_str());
  const rapidjson::ParseResult result = reader.Parse<k_read_flags>(stream, reference_events);
  if (!result)
    return events.log + "error " + std::to_string(result.Code()) + " at " +
           std::to_string(result.Offset());
  if (stream.Tell() != text.size()) return events.log + "error root not singular";
  return events.log;
}

std::string ours(const std::string& text) {
  Events events;
  const auto error = Read(text, events, ReadExtent::whole_text);
  if (!error) return events.log;
  if (error->code == rapidjson::kParseErrorDocumentRootNotSingular && error->offset < text.size() &&
      text[error->offset] == '\0') {
    return events.log + "error root not singular";
  }
  return events.log + "error " + std::to_string(error->code) + " at " +
         std::to_string(error->offset);
}

// Strings and white space read sixteen bytes at a time must give what the plain loops give:
// every special character at every position of strings and runs of white space longer than one
// step, and the end of the text at every position.
TEST(JSONRead, StringsAndWhiteSpaceAtEveryPositionReadAsByTheReference) {
  const std::vector<std::string> specials = {
      "\"",   "\\n",  "\\u00e9",  "\\ud83d\\ude00",     "\x01",
      "\x1f", "\x7f", "\xc3\xa9", std::string(1, '\0'), "\\"};
  std::vector<std::string> texts;
  for (size_t length = 0; length < 40; ++length) {
    for (const std::string& special : specials) {
      for (size_t at = 0; at <= length; at += 3) {
        const std::string body = std::string(at, 'a') + special + std::string(length - at, 'b');
        texts.push_back("[\"" + body + "\"]");
        texts.push_back("{\"" + body + "\":\"" + body + "\"}");
        texts.push_back("[\"" + body);  // the text ends inside the string
      }
    }
    const std::string blanks = std::string(length / 4, ' ') + std::string(length / 4, '\n') +
                               std::string(length / 4, '\t') +
                               std::string(length - 3 * (length / 4), '\r');
    texts.push_back(blanks + "{" + blanks + "\"k\"" + blanks + ":" + blanks + "[1," + blanks +
                    "2]" + blanks + "}" + blanks);
    texts.push_back("[" + blanks + "x" + blanks + "]");
    texts.push_back("[1" + blanks);  // the text ends in white space
    texts.push_back("[1]" + blanks + "2");
  }
  for (const std::string& text : texts) EXPECT_EQ(ours(text), reference(text)) << text;
}

}  // namespace
}  // namespace tessaline::json
