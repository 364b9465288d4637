#pragma once
// The whole server, usable in-process: start() binds and answers the bound port; stop()
// closes the listener, runs the stop hooks and joins the threads.
#include <memory>

#include "http/context.hpp"
#include "common/result.hpp"

namespace mirelo::server {

// Keeps freed request buffers in the allocator instead of handing them back to the kernel after
// each request (which costs a TLB shoot-down per large body on every core). Process-wide: the
// standalone program calls it; a host running the server in-process may.
void tuneAllocatorForServer();

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  mirelo::Result<unsigned short> start(Options options);
  void stop();
  unsigned short port() const;
  // Valid between start() and stop().
  ServerContext& context();

  struct Impl;  // defined in server.cpp

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace mirelo::server
