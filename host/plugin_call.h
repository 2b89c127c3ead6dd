// The function table carries no context, so while the host calls into a
// plug-in it names itself the one the table's entries act on. Calls outside
// any plug-in call (a test calling the table itself) go to the newest host.
#pragma once

namespace bvhost {

class Host;

class PluginCall {
 public:
  explicit PluginCall(Host& host);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  Host* previous_;
};

}  // namespace bvhost
