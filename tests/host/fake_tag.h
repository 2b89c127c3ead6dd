// A minimal tag type registered through the host's function table, the way a
// plug-in registers one, so host mechanisms can be tested without a plug-in.
// Its record is whatever `record` holds; read() reads a count and that many
// values back and answers 0 for a negative count.
#pragma once

#include <cstdint>
#include <vector>

#include "bv_host_api.h"
#include "boundary/host.h"

namespace bvhost::testing {

struct FakeTagData {
  std::vector<int32_t> record;  // what write() writes
  int32_t writeResult = 1;
  std::vector<int32_t> readValues;   // what read() got
  bool readFailed = false;           // a read the host refused
  int32_t valueAfterFailedRead = 0;  // the variable a refused read was given
};

class FakeTag {
 public:
  static constexpr int32_t kId = 1000001;
  static constexpr int32_t kUntouched = 0x5a5a5a5a;

  static bool Register(Host& host, int32_t info = BV_TAG_VISIBLE | BV_TAG_EXPRESSION, int32_t id = kId) {
    table_ = host.table();
    allocs_ = frees_ = 0;
    BvString name = table_->str_alloc(table_->host, "Fake");
    BvTagRegistration reg{};
    reg.info = info;
    reg.disk_level = 3;
    reg.entry.alloc = Alloc;
    reg.entry.free_data = Free;
    reg.entry.read = Read;
    reg.entry.write = Write;
    const int32_t ok = table_->register_plugin(table_->host, BV_PLUGINTYPE_TAG, id, name, BV_API_VERSION_WINDOWS, &reg,
                                               static_cast<int32_t>(sizeof(reg)));
    table_->str_free(table_->host, name);
    return ok != 0;
  }

  static FakeTagData& Data(const Tag& tag) { return *static_cast<FakeTagData*>(tag.pluginData()); }
  static int allocs() { return allocs_; }
  static int frees() { return frees_; }

 private:
  static void* Alloc() {
    auto* data = new FakeTagData;
    ++allocs_;
    return data;
  }
  static void Free(void* data) {
    ++frees_;
    delete static_cast<FakeTagData*>(data);
  }
  static int32_t Write(void* data, BvNode, BvHyperFile hf) {
    auto* d = static_cast<FakeTagData*>(data);
    for (int32_t v : d->record) table_->hf_write_int32(table_->host, hf, v);
    return d->writeResult;
  }
  static int32_t Read(void* data, BvNode, BvHyperFile hf, int32_t) {
    auto* d = static_cast<FakeTagData*>(data);
    int32_t count = kUntouched;
    if (!table_->hf_read_int32(table_->host, hf, &count)) {
      d->readFailed = true;
      d->valueAfterFailedRead = count;
      return 1;
    }
    if (count < 0) return 0;
    for (int32_t i = 0; i < count; ++i) {
      int32_t v = kUntouched;
      if (!table_->hf_read_int32(table_->host, hf, &v)) {
        d->readFailed = true;
        d->valueAfterFailedRead = v;
        break;
      }
      d->readValues.push_back(v);
    }
    return 1;
  }

  static inline const BvHostTable* table_ = nullptr;
  static inline int allocs_ = 0;
  static inline int frees_ = 0;
};

}  // namespace bvhost::testing
