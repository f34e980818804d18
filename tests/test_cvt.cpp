// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-cvt: sums, the integrity check and packing, on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cvt.h"

namespace kestrivo::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each test works in a fresh directory of its own. path() names files in it, write() fills them,
// run() calls the tool inside this process, and read() fetches what it wrote. Each run() replaces
// out_ and err_, so check them before the next one.
class Cvt : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp puts the real name over the X's in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestrivo-cvt-XXXXXX";
    // A failure here keeps the test body from running, so no test writes with dir_ still empty.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  // The stream is a temporary: it is flushed and closed at the end of the statement, before the
  // tool opens the file. Opening it empties an earlier file, so a loop can use one name again and
  // again.
  void write(const std::string &name, const Bytes &bytes) {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A missing file reads as an empty vector, not as an error. Comparing with bytes that are not
  // empty therefore also shows that the file is there.
  Bytes read(const std::string &name) {
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  // Runs the tool; its standard output lands in out_, its errors in err_.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrivo-cvt");
    // argv points into the strings of args, so args must not change once this loop has begun. It
    // was passed by value, which lets the tool's name go in front without touching the caller's
    // list.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    FILE *out = tmpfile(), *err = tmpfile();
    const int status = cvt_main(int(argv.size()), argv.data(), out, err);
    out_ = slurp(out);
    err_ = slurp(err);
    return status;
  }
  // Takes over the file and closes it, which also deletes it, as it comes from tmpfile. The rewind
  // is needed because the tool left the position at the end. c is an int so that a byte FFh stays
  // distinct from EOF.
  static std::string slurp(FILE *f) {
    std::string s;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) s += char(c);
    fclose(f);
    return s;
  }

  // The complete small file of the format: one block of FFh.
  static Bytes example_file() {
    // 36 bytes of header, 16384 of image and 4 of checksums make 16424. Starting from FFh fills
    // the image, so just the header and the checksums are set below.
    Bytes b(16424, 0xFF);
    // The signature is 24 characters long with its closing 1Ah and takes bytes 0 to 23; the zeros
    // after it take bytes 24 to 31.
    const std::string sig = "QVR PXT5294 flash file \x1a";
    std::copy(sig.begin(), sig.end(), b.begin());
    std::fill(b.begin() + 24, b.begin() + 32, 0);
    // The image length, low byte first: 00 40 00 00 is 4000h, or 16384.
    const uint8_t tail[] = {0x00, 0x40, 0x00, 0x00};
    std::copy(tail, tail + 4, b.begin() + 32);
    // The linear word and then the rotated word, low byte first: C000h and 61DDh. The linear one
    // is 16384 * 255 = 3FC000h cut to 16 bits.
    b[16420] = 0x00; b[16421] = 0xC0; b[16422] = 0xDD; b[16423] = 0x61;
    return b;
  }

  fs::path dir_;
  std::string out_, err_;
};

TEST_F(Cvt, SumOfTheWorkedExamples) {
  // For "abc" the linear sum is 61h + 62h + 63h = 0126h. The rotated one turns the sum right by
  // one bit before it adds a byte: 0061h, 8092h, 40ACh. 257 bytes of FFh give 65535, the largest
  // word; one more gives 100FEh, which wraps to 00FEh.
  const struct { Bytes bytes; std::string sums; } cases[] = {
      {{'a', 'b', 'c'}, "0126 40AC\n"},
      {{0x80}, "0080 0080\n"},
      {Bytes(257, 0xFF), "FFFF"},
      {Bytes(258, 0xFF), "00FE"},
      {Bytes(16384, 0x00), "0000 0000\n"},
      {Bytes(16384, 0xFF), "C000 61DD\n"},
      {Bytes(16384 * 3 + 7, 0xA5), ""},  // read in pieces: just that it works
      {{}, "0000 0000\n"},
  };
  for (const auto &c : cases) {
    write("f.bin", c.bytes);
    EXPECT_EQ(run({"sum", path("f.bin")}), kCvtOk);
    // Compares as many characters as the case gives: "FFFF" tests the linear word alone, and the
    // empty string tests nothing. The size check below still holds for such cases: two words of
    // four digits, a space and a line end make 10.
    EXPECT_EQ(out_.substr(0, c.sums.size()), c.sums) << c.bytes.size() << " bytes";
    EXPECT_EQ(out_.size(), 10u);
  }
  EXPECT_EQ(run({"sum", path("missing.bin")}), kCvtFailed);
  EXPECT_NE(err_.find("missing.bin"), std::string::npos);
}

TEST_F(Cvt, CheckPassesTheExampleFile) {
  write("GOOD.CVT", example_file());
  EXPECT_EQ(run({"check", path("GOOD.CVT")}), kCvtOk);
  EXPECT_NE(out_.find("Length  : 16384 bytes\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Blocks  : 1 of 16384 bytes\n"), std::string::npos);
  EXPECT_NE(out_.find("Linear  : calculated C000 stored C000\n"), std::string::npos);
  EXPECT_NE(out_.find("Rotated : calculated 61DD stored 61DD\n"), std::string::npos);
  // "Passed." and its line end are 8 characters, so the verdict must close the report. The lines
  // above may stand anywhere in it.
  EXPECT_EQ(out_.substr(out_.size() - 8), "Passed.\n");
}

TEST_F(Cvt, CheckFailsWithTheReason) {
  // Each case makes one change to a good file. Cutting at 16420 = 36 + 16384 leaves the image
  // whole but drops the checksums. Byte 16420 belongs to the linear word and 16422 to the rotated
  // one, so flipping a bit there upsets one sum, while a changed image byte upsets both. Setting
  // byte 32 to 5 makes the length 4005h, one block and 5 bytes, though the file does not grow.
  const struct {
    const char *what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Bytes &);
    int status;
    const char *says;
  } cases[] = {
      {"ends after its image", [](Bytes &b) { b.resize(16420); }, kCvtFailed,
       "Failed. The file ends before its stored checksums."},
      {"ends inside its image", [](Bytes &b) { b.resize(10000); }, kCvtFailed,
       "Failed. The file ends inside block 1 of 1."},
      {"rotated reference wrong", [](Bytes &b) { b[16422] ^= 1; }, kCvtFailed,
       "Failed. The rotated checksum differs from the stored one."},
      {"linear reference wrong", [](Bytes &b) { b[16420] ^= 1; }, kCvtFailed,
       "Failed. The linear checksum differs from the stored one."},
      {"an image byte changed", [](Bytes &b) { b[5000] = 0; }, kCvtFailed,
       "Failed. Both checksums differ from the stored ones."},
      {"byte 24 not zero", [](Bytes &b) { b[24] = 'x'; }, kCvtFailed,
       "Failed. The header does not carry the firmware file signature."},
      {"signature in other case", [](Bytes &b) { b[0] = 'q'; }, kCvtFailed,
       "Failed. The header does not carry the firmware file signature."},
      {"shorter than a header", [](Bytes &b) { b.resize(20); }, kCvtFailed,
       "Failed. The file is shorter than its 36-byte header."},
      {"length below a block", [](Bytes &b) { b[33] = 0; b[32] = 100; }, kCvtFailed,
       "Failed. The length holds no whole block of 16384 bytes."},
      {"negative length", [](Bytes &b) { b[35] = 0x80; }, kCvtFailed,
       "Failed. The length holds no whole block of 16384 bytes."},
      {"length FFFFFFFFh", [](Bytes &b) { std::fill(b.begin() + 32, b.begin() + 36, 0xFF); }, kCvtFailed,
       "Length  : FFFFFFFFh (-1 as a signed number: no length)\nBlocks  : 0 of 16384 bytes\n"
       "Failed. The length holds no whole block of 16384 bytes."},
      {"length 80000000h", [](Bytes &b) { b[32] = b[33] = b[34] = 0; b[35] = 0x80; }, kCvtFailed,
       "Length  : 80000000h (-2147483648 as a signed number: no length)"},
      {"bytes 25-31 hold anything", [](Bytes &b) { b[25] = 'z'; b[31] = 0xEE; }, kCvtOk,
       "Passed."},
      // The words are read right behind the whole blocks, from inside what
      // the length counts.
      {"length one block and 5 bytes", [](Bytes &b) { b[32] = 5; }, kCvtOk,
       "Note    : the last 5 bytes of the length are never checked or sent."},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case, so that the changes do not add up.
    Bytes file = example_file();
    c.change(file);
    write("F.CVT", file);
    EXPECT_EQ(run({"check", path("F.CVT")}), c.status) << c.what;
    EXPECT_NE(out_.find(c.says), std::string::npos) << c.what << "\n" << out_;
  }
  EXPECT_EQ(run({"check", path("NONE.CVT")}), kCvtFailed);
  EXPECT_NE(out_.find("Failed. Could not open the file"), std::string::npos);
  EXPECT_EQ(out_.find("-1 bytes"), std::string::npos);
}

// Only regular files are read: a FIFO would wait for a writer for ever, a
// folder or a device is no file.
TEST_F(Cvt, InputsThatAreNoRegularFileAreRefused) {
  fs::create_directory(path("dir"));
  // ASSERT, because without the FIFO its case would merely test a missing file.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // /dev/zero has no end, so a tool that tried to read it whole would not come back.
  const struct {
    std::string name;
    const char *why;
  } inputs[] = {{path("dir"), "it is a folder, not a file"},
                {path("fifo"), "it is not a regular file"},
                {"/dev/zero", "it is not a regular file"}};
  for (const auto &in : inputs) {
    SCOPED_TRACE(in.name);
    EXPECT_EQ(run({"sum", in.name}), kCvtFailed);
    EXPECT_EQ(err_, "kestrivo-cvt: cannot read " + in.name + ": " + in.why + "\n");
    EXPECT_EQ(out_, "");
    // sum and pack give the reason on the error stream, while check gives it as its verdict on
    // standard output. That is why the same reason is looked for in out_ here and in err_ around
    // it.
    EXPECT_EQ(run({"check", in.name}), kCvtFailed);
    EXPECT_EQ(out_, std::string("Failed. Could not open the file: ") + in.why + ".\n");
    EXPECT_EQ(run({"pack", in.name, path("OUT.CVT")}), kCvtFailed);
    EXPECT_EQ(err_, "kestrivo-cvt: cannot read " + in.name + ": " + in.why + "\n");
    // The input must be refused before the output is made, or an empty OUT.CVT would stay behind.
    EXPECT_FALSE(fs::exists(path("OUT.CVT")));
  }
}

// Big files show how far the sum is, on a terminal only.
TEST_F(Cvt, SumOfABigFileShowsItsProgressOnATerminal) {
  // A pseudo-terminal: the tool gets the slave side as its error stream and takes it for a real
  // terminal, while the test reads the master side. The slave can be opened only after grantpt and
  // unlockpt. O_NOCTTY keeps it from becoming the controlling terminal of the test.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // 64 MiB is the smallest size that shows progress: one byte less shows none, and neither does
  // the full size when the errors go into a file.
  const struct {
    long long size;
    bool terminal;
    bool progress;
  } cases[] = {{64ll << 20, true, true}, {(64ll << 20) - 1, true, false}, {64ll << 20, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.terminal ? " on a terminal" : " into a file"));
    {  // sparse: reads as zeros, sums 0000 0000
      // Makes the file or empties the one of the case before; truncate then stretches it to its
      // size without writing data.
      std::ofstream(path("big.bin"));
      ASSERT_EQ(truncate(path("big.bin").c_str(), off_t(c.size)), 0);
    }
    FILE *out = tmpfile();
    FILE *err = c.terminal ? fopen(ptsname(master), "w") : tmpfile();
    ASSERT_NE(err, nullptr);
    // The terminal's side is read all along, so that a full terminal
    // buffer never holds the tool up.
    std::string shown;
    // Started for the terminal cases alone, so the join below stands under the same condition:
    // joining a thread that was not started throws.
    std::thread reader;
    if (c.terminal)
      reader = std::thread([&] {
        char buf[4096];
        // Once the last slave side is closed, read gives 0 or, on Linux, an error. Both end the
        // loop.
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
      });
    std::string args[] = {"kestrivo-cvt", "sum", path("big.bin")};
    char *argv[] = {args[0].data(), args[1].data(), args[2].data()};
    // Called directly, because run() would put a temporary file in place of the terminal.
    EXPECT_EQ(cvt_main(3, argv, out, err), kCvtOk);
    EXPECT_EQ(slurp(out), "0000 0000\n");
    if (c.terminal) {
      fclose(err);  // the last of the terminal's side: the reader sees its end
      // The reader appends to shown without a lock, so shown may be looked at only after this
      // join.
      reader.join();
    } else {
      shown = slurp(err);
    }
    if (!c.progress) {
      EXPECT_EQ(shown, "");
      continue;
    }
    // Each update begins with a carriage return and so writes over the one before it.
    const std::string line = "\rkestrivo-cvt: " + path("big.bin") + ": ";
    EXPECT_NE(shown.find(line + "0% of 64 MiB"), std::string::npos) << shown.substr(0, 200);
    EXPECT_NE(shown.find(line + "50% of 64 MiB"), std::string::npos);
    const size_t last = shown.rfind(line + "100% of 64 MiB");
    ASSERT_NE(last, std::string::npos);
    // At the end the line is blanked out again, and nothing else is said.
    const std::string tail = shown.substr(last + line.size() + strlen("100% of 64 MiB"));
    // The blanks must cover the longest text shown, the one with 100%. The 1 taken off is for the
    // leading carriage return, which fills no column.
    EXPECT_EQ(tail, "\r" + std::string(line.size() - 1 + strlen("100% of 64 MiB"), ' ') + "\r");
  }
  close(master);
}

TEST_F(Cvt, PackWritesTheFileTheProgramReads) {
  write("ff.img", Bytes(16384, 0xFF));
  ASSERT_EQ(run({"pack", path("ff.img"), path("FF.CVT")}), kCvtOk) << err_;
  // Compares the whole file, so the signature, the zeros after it, the length and both sums must
  // all be right.
  EXPECT_EQ(read("FF.CVT"), example_file());
  EXPECT_NE(out_.find("FF.CVT: 1 block, checksums "), std::string::npos) << out_;

  Bytes image(3 * 16384);
  // i * 7 repeats every 256 bytes; i >> 9 shifts that pattern, so the three blocks differ. They
  // begin with 0, 32 and 64.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 9));
  write("fw.img", image);
  ASSERT_EQ(run({"pack", path("fw.img"), path("FW.CVT")}), kCvtOk) << err_;
  EXPECT_NE(out_.find("FW.CVT: 3 blocks, checksums "), std::string::npos) << out_;
  EXPECT_EQ(read("FW.CVT").size(), 36u + image.size() + 4u);
  // check works the sums out again from the file, so this shows that the two commands agree on
  // where the words lie and how they are made.
  EXPECT_EQ(run({"check", path("FW.CVT")}), kCvtOk) << out_;
  EXPECT_NE(out_.find("Blocks  : 3 of 16384 bytes"), std::string::npos);
}

TEST_F(Cvt, PackRefusesBadImagesAndNeverOverwrites) {
  // Nothing at all, one byte too few, one too many, and two blocks with 7232 bytes over. Zero
  // divides evenly, so it needs the word "positive" in the rule.
  for (size_t size : {size_t(0), size_t(16383), size_t(16385), size_t(40000)}) {
    write("bad.img", Bytes(size, 1));
    EXPECT_EQ(run({"pack", path("bad.img"), path("BAD.CVT")}), kCvtFailed) << size;
    EXPECT_NE(err_.find("positive multiple of 16384"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(path("BAD.CVT")));
  }
  write("ok.img", Bytes(16384, 2));
  write("TAKEN.CVT", {'k', 'e', 'e', 'p'});
  EXPECT_EQ(run({"pack", path("ok.img"), path("TAKEN.CVT")}), kCvtFailed);
  EXPECT_NE(err_.find("exists"), std::string::npos);
  // The old four bytes must still be there: refusing only after the file had been opened for
  // writing could have emptied it.
  EXPECT_EQ(read("TAKEN.CVT"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(run({"pack", path("none.img"), path("NEW.CVT")}), kCvtFailed);
  EXPECT_FALSE(fs::exists(path("NEW.CVT")));
}

// pack writes only a file it makes: never through a symbolic link, never
// over a file that is there.
TEST_F(Cvt, PackNeverFollowsALinkAtOut) {
  write("ok.img", Bytes(16384, 2));
  write("victim", {'v'});
  fs::create_symlink(path("victim"), path("LINK.CVT"));
  // A test for existence that follows links would call this name free, and creating the file would
  // then make "nowhere". The last line of the test looks for that.
  fs::create_symlink(path("nowhere"), path("DANGLING.CVT"));
  for (const char *out : {"LINK.CVT", "DANGLING.CVT"}) {
    EXPECT_EQ(run({"pack", path("ok.img"), path(out)}), kCvtFailed);
    EXPECT_EQ(err_, "kestrivo-cvt: " + path(out) + " is a symbolic link; it is not followed\n");
    // is_symlink looks at the link itself, while exists would follow it to its target.
    EXPECT_TRUE(fs::is_symlink(path(out)));
  }
  EXPECT_EQ(read("victim"), Bytes{'v'});
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

// A disk that fills while pack writes (a bound on the file size stands in
// for it): the file and the reason are named, and the part written goes.
TEST_F(Cvt, PackOntoAFullDiskNamesTheFileAndTheReason) {
  // 65536 bytes of image against a bound of 20000: the header fits and the write fails within the
  // image, which is the part that the message must name.
  write("fw.img", Bytes(4 * 16384, 3));
  const std::string err_file = path("err.txt");
  // The bound and the ignored signal belong to a whole process, so they are set in a child and the
  // test program keeps its own. An ignored signal stays ignored across execl; by default SIGXFSZ
  // would kill the tool before it could report anything.
  const pid_t pid = fork();
  if (pid == 0) {
    const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    execl(KESTRIVO_CVT, KESTRIVO_CVT, "pack", path("fw.img").c_str(), path("FW.CVT").c_str(), nullptr);
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // buffers that the child copied from the test program.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status; -1 stands for that and cannot match a real one.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, kCvtFailed);
  std::ifstream f(err_file);
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, "kestrivo-cvt: cannot write " + path("FW.CVT") + " (the image): File too large");
  EXPECT_FALSE(fs::exists(path("FW.CVT")));
}

TEST_F(Cvt, UsageAndTheExecutablesExitStatus) {
  // Too few or too many arguments, an unknown command, and options with something after them.
  // "SUM" shows that commands are told apart by case.
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"sum"}, {"sum", "a", "b"}, {"check"}, {"check", "a", "b"}, {"pack"}, {"pack", "a"},
           {"pack", "a", "b", "c"}, {"unpack", "a", "b"}, {"--help", "sum"},
           {"--version", "a"}, {"SUM", "a"}}) {
    EXPECT_EQ(run(args), kCvtUsage);
    EXPECT_EQ(err_, "usage: kestrivo-cvt sum FILE | check FILE | pack IMAGE OUT\n");
  }
  write("GOOD.CVT", example_file());
  Bytes bad = example_file();
  // Byte 100 lies in the image, which begins at byte 36, so the sums no longer match.
  bad[100] = 0;
  write("BAD.CVT", bad);
  // Runs the built program through the shell. args is not quoted, so the paths in it must hold no
  // blanks or shell characters.
  auto status = [&](const std::string &args) {
    const int rc = system((std::string(KESTRIVO_CVT) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  // The numbers are written out instead of the constants, because they are what a calling script
  // sees.
  EXPECT_EQ(status("check " + path("GOOD.CVT")), 0);
  EXPECT_EQ(status("check " + path("BAD.CVT")), 1);
  EXPECT_EQ(status("frobnicate"), 2);
}

}  // namespace
}  // namespace kestrivo::app
