// A python3 server script for one test: started with its arguments, it serves on 127.0.0.1 and
// prints its port on its first output line; it is killed and reaped with the object, and killed
// when the thread that made the object ends, so make it on the thread of the test itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvanta::testing {

class ScriptServer {
 public:
  // Throws when python3 cannot start or prints no port within 30 s.
  ScriptServer(const std::string& script, const std::vector<std::string>& args);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  const std::string& port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace korvanta::testing
