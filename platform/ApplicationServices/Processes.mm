// The Process Manager over the workspace's process table.
#import <Foundation/Foundation.h>
#include <MNPrivate/ProcessTable.h>

#include <algorithm>
#include <mutex>
#include <vector>

const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");

namespace {

struct Process {
  ProcessSerialNumber psn;
  NSString *bundleIdentifier;  // owned; nil for none, and for this process (its main bundle's is
                               // read live)
};

// Serial numbers start well above the reserved kNoProcess..kCurrentProcess.
constexpr UInt32 kFirstLowPSN = 0x1000;

struct Table {
  std::mutex lock;
  UInt32 nextLow = kFirstLowPSN + 1;
  // Front order: element 0 is the front process. This process is always here.
  std::vector<Process> processes{Process{{0, kFirstLowPSN}, nil}};
};

Table &table() {
  static Table *t = new Table;  // never destroyed: handlers may run at exit
  return *t;
}

bool samePSN(const ProcessSerialNumber &a, const ProcessSerialNumber &b) {
  return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

const ProcessSerialNumber kSelf{0, kFirstLowPSN};

// kCurrentProcess stands for this process wherever a serial number is read.
ProcessSerialNumber resolve(const ProcessSerialNumber &psn) {
  if (psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kCurrentProcess) return kSelf;
  return psn;
}

std::vector<Process>::iterator find(Table &t, const ProcessSerialNumber &psn) {
  ProcessSerialNumber r = resolve(psn);
  return std::find_if(t.processes.begin(), t.processes.end(),
                      [&](const Process &p) { return samePSN(p.psn, r); });
}

}  // namespace

OSErr GetFrontProcess(ProcessSerialNumber *PSN) {
  if (!PSN) return paramErr;
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  *PSN = t.processes.front().psn;
  return noErr;
}

OSErr GetCurrentProcess(ProcessSerialNumber *PSN) {
  if (!PSN) return paramErr;
  *PSN = kSelf;
  return noErr;
}

OSErr SameProcess(const ProcessSerialNumber *PSN1, const ProcessSerialNumber *PSN2,
                  Boolean *result) {
  if (!PSN1 || !PSN2 || !result) return paramErr;
  *result = false;
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (find(t, *PSN1) == t.processes.end() || find(t, *PSN2) == t.processes.end())
    return procNotFound;
  *result = samePSN(resolve(*PSN1), resolve(*PSN2));
  return noErr;
}

CFDictionaryRef ProcessInformationCopyDictionary(const ProcessSerialNumber *PSN, UInt32) {
  if (!PSN) return nullptr;
  NSString *identifier = nil;
  bool isSelf = false;
  {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto p = find(t, *PSN);
    if (p == t.processes.end()) return nullptr;
    isSelf = samePSN(p->psn, kSelf);
    identifier = [p->bundleIdentifier retain];  // a terminate may release the table's copy
  }
  if (isSelf) identifier = [[[NSBundle mainBundle] bundleIdentifier] copy];
  NSMutableDictionary *info = [NSMutableDictionary new];
  if (identifier) [info setObject:identifier forKey:(NSString *)kCFBundleIdentifierKey];
  [identifier release];
  return (CFDictionaryRef)info;
}

namespace mnplatform {

ProcessSerialNumber processLaunch(CFStringRef bundleIdentifier) {
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  Process p{{0, t.nextLow++}, [(NSString *)bundleIdentifier copy]};
  t.processes.push_back(p);
  return p.psn;
}

OSErr processBringToFront(const ProcessSerialNumber &psn) {
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto p = find(t, psn);
  if (p == t.processes.end()) return procNotFound;
  std::rotate(t.processes.begin(), p, p + 1);
  return noErr;
}

OSErr processTerminate(const ProcessSerialNumber &psn, bool *frontChanged,
                       ProcessSerialNumber *cameForward) {
  NSString *identifier = nil;
  if (frontChanged) *frontChanged = false;
  {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto p = find(t, psn);
    if (p == t.processes.end()) return procNotFound;
    if (samePSN(p->psn, kSelf)) return paramErr;
    identifier = p->bundleIdentifier;
    const bool wasFront = p == t.processes.begin();
    t.processes.erase(p);
    // This process never leaves, so someone is always in front.
    if (wasFront) {
      if (frontChanged) *frontChanged = true;
      if (cameForward) *cameForward = t.processes.front().psn;
    }
  }
  [identifier release];
  return noErr;
}

void processTableReset() {
  std::vector<Process> gone;
  {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    gone.swap(t.processes);
    auto self = std::find_if(gone.begin(), gone.end(),
                             [](const Process &p) { return samePSN(p.psn, kSelf); });
    t.processes.push_back(*self);
    gone.erase(self);
  }
  for (Process &p : gone) [p.bundleIdentifier release];
}

}  // namespace mnplatform
