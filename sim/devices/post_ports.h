// The POST-code ports 0x80 and 0xE0: every write is logged with its port,
// width, value, the writing processor and its virtual time; a read returns
// the port's last written value. Reports show the log; observers follow it
// write by write.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"

namespace sim::devices {

class PostPorts final : public PortDevice {
 public:
  struct Write {
    uint16_t port;
    Width width;
    uint32_t value;
    int processor;    // index of the writing processor
    uint64_t timePs;  // its virtual clock at the write
  };

  // Follows the log: told of every write once it is logged, under the
  // device lock and possibly from inside the emulator, so it must not switch
  // contexts (Machine::RequestStop is how it ends a run).
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnWrite(const Write& write) = 0;
  };

  // Claims ports 0x80 and 0xE0 on `bus`.
  void Install(IoBus& bus);

  uint32_t In(Processor& caller, uint16_t port, Width width) override;
  void Out(Processor& caller, uint16_t port, Width width, uint32_t value) override;

  const std::vector<Write>& log() const { return log_; }
  // The last value written to `port`, 0 before any write.
  uint32_t last(uint16_t port) const;

  void AddObserver(std::unique_ptr<Observer> observer) { observers_.push_back(std::move(observer)); }

 private:
  std::vector<std::unique_ptr<Observer>> observers_;
  std::vector<Write> log_;
  std::map<uint16_t, uint32_t> last_;
};

}  // namespace sim::devices
