// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: main with one or two arbitrary arguments, up to the
// usage text or the intro screen. Beside the sanitizers' checks:
//   - a line that is not two arguments starting with p/P and i/I prints the
//     nine usage lines, ends with status 0 and leaves the screen untouched;
//   - any other reaches the intro with nothing printed, the tertiary
//     entries set from the arguments by the conversions computed here, and
//     the other four positions at their defaults.
//
// Input: a byte choosing one or two arguments, then the arguments' bytes,
// the first ended by a NUL.
#include <cstring>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "harness.h"
#include "support/usage_text.h"

using namespace kestrivo::fuzz;
using kestrivo::machine::Outcome;
using kestrivo::machine::RunEnded;
using kestrivo::test::kUsage;

namespace {

// Last characters first, 16-bit weights: only the last four count.
uint16_t model_hex(const std::string &s) {
  uint16_t sum = 0, weight = 1;
  for (size_t i = s.size(); i-- > 0;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint16_t d = 0;
    if (c >= '0' && c <= '9') d = uint16_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint16_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint16_t(c - 'A' + 10);
    sum = uint16_t(sum + d * weight);
    weight = uint16_t(weight * 16);
  }
  return sum;
}

// The interrupt's text is held in 31 characters, its first ones kept.
int16_t model_decimal(std::string s) {
  if (s.size() > 31) s.resize(31);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint16_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = uint16_t(v * 10 + (s[i] - '0'));
  if (negative) v = uint16_t(0 - v);
  return int16_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  int nargs = 1 + (in.byte() & 1);
  std::string_view rest = in.rest();
  size_t nul = rest.find('\0');
  std::string a1(rest.substr(0, nul));
  std::string a2 = nul == std::string_view::npos ? std::string() : std::string(rest.substr(nul + 1));
  a2 = a2.substr(0, a2.find('\0'));

  WorkDir::get().clear();
  Pc pc;
  auto &m = pc.m();
  const kestrivo::machine::Screen before = m.screen();
  bool at_intro = false;
  m.run().set_wait_observer([&] {
    at_intro = true;
    throw RunEnded(Outcome::killed, "at the intro");
  });

  std::vector<std::string> args = {"C:\\KESTRIVO.EXE", a1};
  if (nargs == 2) args.push_back(a2);
  std::vector<char *> av;
  for (std::string &a : args) av.push_back(a.data());
  av.push_back(nullptr);
  Outcome out = pc.run([&] { KestrivoMain(int(args.size()), av.data()); });

  bool valid = nargs == 2 && (a1[0] == 'p' || a1[0] == 'P') && (a2[0] == 'i' || a2[0] == 'I');
  if (!valid) {
    check(out == Outcome::exited && m.run().exit_status() == 0,
          "bad line did not end with status 0");
    check(m.dos().stdout_text() == kUsage, "usage text");
    const kestrivo::machine::Screen after = m.screen();
    check(std::memcmp(before.cells, after.cells, sizeof before.cells) == 0,
          "the usage text touched the screen");
    return 0;
  }
  check(at_intro, "a valid line did not reach the intro", kestrivo::machine::outcome_name(out));
  check(m.dos().stdout_text().empty(), "a valid line printed something");
  const int16_t base[] = {0x1F0, 0x1F0, 0x170, 0x170};
  const int16_t irq[] = {14, 14, 15, 15};
  for (int p = 0; p < 4; ++p)
    check(Port_Base_Address[p] == base[p] && Port_Interrupt[p] == irq[p] &&
              Port_Master_Slave[p] == p % 2,
          "a default position changed");
  uint16_t want_base = model_hex(a1.substr(1));
  int16_t want_irq = model_decimal(a2.substr(1));
  for (int p = 4; p < 6; ++p) {
    check(uint16_t(Port_Base_Address[p]) == want_base, "tertiary base",
          std::to_string(uint16_t(Port_Base_Address[p])) + " instead of " + std::to_string(want_base));
    check(Port_Interrupt[p] == want_irq, "tertiary interrupt",
          std::to_string(Port_Interrupt[p]) + " instead of " + std::to_string(want_irq));
    check(Port_Master_Slave[p] == p % 2, "tertiary master/slave changed");
  }
  return 0;
}
