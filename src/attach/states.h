// Managed states of window sharing whose operations come with the attach and remote-file
// commands: the attachments in play and the incoming remote transfers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace attach {

// The agents attached to native windows: running followers by attachment key, the native window
// each attachment key is registered for, and agents shared but not attached.
class Attach {
 public:
  struct Record {
    std::mutex followers_mu;
    std::set<std::string> followers;
    std::mutex attached_mu;
    std::map<std::string, std::uint64_t> attached;
    std::mutex shared_mu;
    std::set<std::string> shared_agents;
  };

  Attach() : record_(std::make_shared<Record>()) {}
  Attach(const Attach&) = delete;
  Attach& operator=(const Attach&) = delete;

  // One shared record: threads that outlive a call keep it alive.
  std::shared_ptr<Record> record() const { return record_; }

 private:
  std::shared_ptr<Record> record_;
};

// Bytes received so far per remote transfer id.
class RemoteDrops {
 public:
  RemoteDrops() = default;
  RemoteDrops(const RemoteDrops&) = delete;
  RemoteDrops& operator=(const RemoteDrops&) = delete;

  std::mutex mu;
  std::map<std::string, std::uint64_t> received;
};

}  // namespace attach
