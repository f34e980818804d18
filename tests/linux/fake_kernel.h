// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's trees as a test makes them, laid out as the kernel lays them
// out: SCSI devices in the device tree with their sg nodes, the sr driver
// and the block devices it gives them (/sys/block/srN a link into the
// device), and a /proc of mounts and processes holding nodes. `tree` is
// what the code under test reads through; its writes play the kernel: sr's
// unbind takes the block device away, bind brings a new one with the
// kernel's default polling (-1).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "linux/kernel_tree.h"

namespace kestrivo::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void put(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

struct FakeKernel {
  fs::path root;
  machine::linuxpc::KernelTree tree;
  bool kernel_keeps = false;  // sr's unbind and bind go through and change nothing
  int refuse = 0;             // every write fails with this errno
  std::vector<std::string> writes;  // "FILE TEXT" of each write, in order
  std::mutex mutex;                 // writes may come from several threads

  FakeKernel() {
    char name[] = "/tmp/kestrivo-kernel-XXXXXX";
    root = ::mkdtemp(name);
    fs::permissions(root, fs::perms(0755));  // a child of another user looks in it
    put(sr() / "bind", "");
    put(sr() / "unbind", "");
    fs::create_directories(sys() / "class/scsi_generic");
    fs::create_directories(sys() / "block");
    put(proc() / "self/mountinfo", "22 1 0:21 / /proc rw - proc proc rw\n");
    tree.sys = sys().string();
    tree.proc = proc().string();
    tree.write = [this](const std::string &path, const std::string &text) {
      std::lock_guard<std::mutex> hold(mutex);
      writes.push_back(fs::path(path).filename().string() + " " + text);
      if (refuse) return refuse;
      put(path, text);
      if (kernel_keeps) return 0;
      for (const Device &d : devices) {
        if (d.hctl != text) continue;
        if (path == (sr() / "unbind").string()) unbind(d.hctl);
        if (path == (sr() / "bind").string()) bind(d.hctl, "-1");
      }
      return 0;
    };
  }
  ~FakeKernel() { fs::remove_all(root); }
  FakeKernel(const FakeKernel &) = delete;

  fs::path sys() const { return root / "sys"; }
  fs::path proc() const { return root / "proc"; }
  fs::path sr() const { return sys() / "bus/scsi/drivers/sr"; }
  fs::path device(const std::string &hctl) const { return sys() / "bus/scsi/devices" / hctl; }
  fs::path polling(const std::string &block) const {
    return sys() / "block" / block / "events_poll_msecs";
  }

  // A SCSI device H:C:T:L of SCSI type `type` under `parent` in the device
  // tree (libata's below an ataN), with the sg node `sg`; with a `block`,
  // bound to sr, its block device polling every `poll` ms ("" for a kernel
  // without the attribute).
  void add(const std::string &sg, const std::string &hctl, int type, const std::string &block = "",
           const std::string &poll = "2000", const std::string &parent = "pci0000:00/host/target") {
    const fs::path real = sys() / "devices" / parent / hctl;
    fs::create_directories(real);
    put(real / "type", std::to_string(type) + "\n");
    put(real / "vendor", "QEMU    \n");
    put(real / "model", "QEMU DVD-ROM    \n");
    put(real / "rev", "2.5+\n");
    fs::create_directories(device(hctl).parent_path());
    fs::create_directory_symlink(real, device(hctl));
    const fs::path node = sys() / "class/scsi_generic" / sg;
    put(node / "dev", "21:" + sg.substr(2) + "\n");
    fs::create_directory_symlink(fs::relative(real, node), node / "device");
    devices.push_back({hctl, block, poll});
    if (!block.empty()) bind(hctl, poll);
  }
  // A libata port ataN of the controller at devices/CONTROLLER (PCI class
  // CLS), numbered PORT_NO within it: the parent folder of its devices.
  std::string ata_port(const std::string &controller, const std::string &cls, const std::string &ata,
                       const std::string &port_no) {
    const fs::path at = sys() / "devices" / controller;
    fs::create_directories(at / ata / "ata_port" / ata);
    put(at / "class", cls + "\n");
    if (!port_no.empty()) put(at / ata / "ata_port" / ata / "port_no", port_no + "\n");
    return controller + "/" + ata;
  }
  bool bound(const std::string &hctl) const { return fs::is_symlink(device(hctl) / "driver"); }
  // What the kernel does on sr's bind and unbind.
  void bind(const std::string &hctl, const std::string &poll) {
    const Device &d = of(hctl);
    fs::create_directory_symlink(sr(), device(hctl) / "driver");
    const fs::path block = device(hctl) / "block" / d.block;
    put(block / "dev", "11:" + d.block.substr(2) + "\n");
    if (!poll.empty()) put(block / "events_poll_msecs", poll + "\n");
    fs::create_directory_symlink(fs::canonical(block), sys() / "block" / d.block);
  }
  void unbind(const std::string &hctl) {
    const Device &d = of(hctl);
    fs::remove(device(hctl) / "driver");
    fs::remove_all(fs::canonical(device(hctl)) / "block");
    fs::remove(sys() / "block" / d.block);
  }
  // Process `pid` named `comm` holds `node` open.
  void holds(const std::string &pid, const std::string &comm, const std::string &node) {
    put(proc() / pid / "comm", comm + "\n");
    fs::create_directories(proc() / pid / "fd");
    fs::create_symlink("/dev/null", proc() / pid / "fd/0");
    fs::create_symlink(node, proc() / pid / "fd/3");
  }
  void mounted(const std::string &mountinfo_line) {
    put(proc() / "self/mountinfo", slurp(proc() / "self/mountinfo") + mountinfo_line);
  }

 private:
  struct Device {
    std::string hctl, block, poll;
  };
  std::vector<Device> devices;
  const Device &of(const std::string &hctl) const {
    for (const Device &d : devices)
      if (d.hctl == hctl) return d;
    throw std::runtime_error("no device " + hctl);
  }
};

}  // namespace kestrivo::test
