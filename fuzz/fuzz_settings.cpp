// SPDX-License-Identifier: GPL-2.0-or-later
// The settings reader on any KESTRIVO.INI: both readers, then the match of
// inquiry texts against what the list reader stored. Beside the sanitizers'
// checks, every result is compared with a model of the file's rules written
// here from scratch: the same bytes must give the same count, strings and
// manufacturer line.
//
// Input: one byte choosing the probe text, then the file's bytes.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "harness.h"

using namespace kestrivo::fuzz;

namespace {

// The lines the readers see: CR dropped, Ctrl-Z ends the file, at most 255
// characters a line (the rest comes as the next one), each line's text up
// to its first NUL as the string functions see it.
std::vector<std::string> model_lines(std::string_view file) {
  std::string text;
  for (char c : file) {
    if (c == '\x1a') break;
    if (c != '\r') text.push_back(c);
  }
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    std::string line;
    while (i < text.size() && line.size() < 255) {
      char c = text[i++];
      if (c == '\n') goto done;
      line.push_back(c);
    }
  done:
    lines.push_back(line.substr(0, line.find('\0')));
  }
  return lines;
}

std::optional<std::string> quoted(const std::string &line) {
  size_t q1 = line.find('"');
  if (q1 == std::string::npos) return std::nullopt;
  size_t q2 = line.find('"', q1 + 1);
  if (q2 == std::string::npos) return std::nullopt;
  return line.substr(q1 + 1, q2 - q1 - 1);
}

struct Recorders {
  int16_t result = -2;
  std::vector<std::string> strings;
};

Recorders model_recorders(const std::vector<std::string> &lines) {
  Recorders r;
  size_t i = 0;
  while (i < lines.size() && lines[i].find("[RECORDERS]") == std::string::npos) ++i;
  if (i == lines.size()) return r;
  r.result = 0;
  for (++i; i < lines.size() && r.strings.size() < 16; ++i) {
    const std::string &line = lines[i];
    if (line.find("[END]") != std::string::npos) break;
    if (line.size() < 2 || line.size() > 59) continue;
    if (auto v = quoted(line)) r.strings.push_back(*v);
  }
  r.result = int16_t(r.strings.size());
  return r;
}

// Result and text of the manufacturer reader, for a buffer that starts
// all zeros.
std::pair<int16_t, std::string> model_manufacturer(const std::vector<std::string> &lines) {
  size_t i = 0;
  while (i < lines.size() && lines[i].find("[MANUFACTURER]") == std::string::npos) ++i;
  if (i + 1 >= lines.size()) return {0, ""};
  const std::string &line = lines[i + 1];
  if (line.size() < 2 || line.size() > 78) return {0, ""};
  auto v = quoted(line);
  if (!v) return {0, ""};
  return {int16_t(!v->empty() && (*v)[0] == ' ' ? 0 : 1), *v};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  uint8_t probe_choice = in.byte();
  std::string_view file = in.rest();

  WorkDir &dir = WorkDir::get();
  dir.clear();
  dir.write("KESTRIVO.INI", file);
  const std::vector<std::string> lines = model_lines(file);

  Pc pc;

  // The manufacturer line goes into a buffer of exactly the intro's size, on
  // the heap, so that a byte written past it is caught.
  auto manuf = std::make_unique<char[]>(80);
  std::memset(manuf.get(), 0, 80);
  int16_t manuf_result = -99;
  pc.run([&] { manuf_result = Read_Manufacturer_Ini_File(manuf.get()); });
  auto [want_manuf, want_text] = model_manufacturer(lines);
  check(manuf_result == want_manuf, "manufacturer result",
        std::to_string(manuf_result) + " instead of " + std::to_string(want_manuf));
  check(std::memchr(manuf.get(), '\0', 80) != nullptr, "manufacturer text unterminated");
  if (manuf_result == 1) {
    check(manuf.get() == want_text, "manufacturer text", manuf.get());
    check(std::strlen(manuf.get()) <= 76, "manufacturer text longer than 76");
  }

  int16_t count = -99;
  pc.run([&] { count = Read_Recorders_Ini_File(); });
  Recorders want = model_recorders(lines);
  check(count >= -2 && count <= 16 && count != -1, "recorders result out of range",
        std::to_string(count));
  check(count == want.result, "recorders result",
        std::to_string(count) + " instead of " + std::to_string(want.result));
  for (int16_t i = 0; i < count; ++i) {
    check(std::memchr(InquiryStr[i], '\0', sizeof InquiryStr[i]) != nullptr,
          "stored string unterminated");
    check(want.strings[size_t(i)] == InquiryStr[i], "stored string", InquiryStr[i]);
    check(std::strlen(InquiryStr[i]) <= 57, "stored string longer than 57");
  }
  check(pc.m().dos().files().open_count() == 0, "settings file left open");

  // The match, as the scan does it, for a drive's 24 characters of vendor and
  // product, for the text of an empty position, and for each stored string.
  NumInquiryStr = count;
  std::vector<std::string> probes = {"No atapi device found", "QVR     CD-RW PXT5294   "};
  if (count > 0) probes.push_back(InquiryStr[probe_choice % count]);
  if (!lines.empty()) probes.push_back(lines[probe_choice % lines.size()].substr(0, 24));
  for (const std::string &probe : probes) {
    int16_t got = -99;
    pc.run([&] { got = FlashableAtapiDevice(probe.c_str()); });
    bool expect = false;
    for (int16_t i = 0; i < count; ++i)
      expect = expect || probe.find(want.strings[size_t(i)]) != std::string::npos;
    check(got == (expect ? 1 : 0), "FlashableAtapiDevice", probe);
  }
  return 0;
}
