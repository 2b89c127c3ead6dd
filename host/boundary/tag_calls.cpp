// The Host driving tags: messages, button presses, and the records a tag
// writes and reads; each followed by the rebuild of what it marked changed.
#include "boundary/host.h"

#include <utility>

namespace bvhost {

int32_t Host::SendTagMessage(Tag& tag, int32_t type, void* data) {
  const int32_t result = tag.CallMessage(type, data);
  RebuildAfterChange(tag.document());
  return result;
}

int32_t Host::PressButton(Tag& tag, int32_t buttonId) {
  BvDescriptionCommand command{};
  command.id = MakeDescId(buttonId, BV_DTYPE_NONE, 0);
  return SendTagMessage(tag, BV_MSG_DESCRIPTION_COMMAND, &command);
}

std::vector<int32_t> Host::WriteRecord(Tag& tag, bool* ok) {
  HyperFile hf;
  const int32_t result = tag.CallWrite(hf);
  if (ok) *ok = result != 0 && !hf.error();
  RebuildAfterChange(tag.document());
  return hf.values();
}

bool Host::ReadRecord(Tag& tag, std::vector<int32_t> record, int32_t level) {
  HyperFile hf(std::move(record));
  const int32_t result = tag.CallRead(hf, level);
  RebuildAfterChange(tag.document());
  return result != 0 && !hf.error();
}

}  // namespace bvhost
