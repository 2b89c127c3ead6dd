/* The boundary header as a C translation unit: a host or plug-in written in
 * C99 includes it as it is. The codes of each kind must be distinct, which
 * the switches check (a repeated case label does not compile). */
#include "bv_host_api.h"

int bv_check_action(int32_t action);
int bv_check_result(int32_t result);
int bv_check_value_type(int32_t type);
int bv_check_desc_type(int32_t dtype);
void bv_check_call(const BvHostTable* table);

int bv_check_action(int32_t action) {
  switch (action) {
    case BV_ACTION_SYSTEM_START:
    case BV_ACTION_START:
    case BV_ACTION_END:
    case BV_ACTION_QUERY:
    case BV_ACTION_MESSAGE: return 1;
    default: return 0;
  }
}

int bv_check_result(int32_t result) {
  switch (result) {
    case BV_RESULT_OK:
    case BV_RESULT_FAILED:
    case BV_RESULT_UNHANDLED:
    case BV_RESULT_VERSION_REFUSED:
    case BV_RESULT_QUERY: return 1;
    default: return 0;
  }
}

int bv_check_value_type(int32_t type) {
  switch (type) {
    case BV_DA_NIL:
    case BV_DA_LONG:
    case BV_DA_REAL:
    case BV_DA_LLONG: return 1;
    default: return 0;
  }
}

int bv_check_desc_type(int32_t dtype) {
  switch (dtype) {
    case BV_DTYPE_NONE:
    case BV_DTYPE_BUTTON:
    case BV_DTYPE_LONG:
    case BV_DTYPE_REAL: return 1;
    default: return 0;
  }
}

/* A member called as a C plug-in calls it: the table's context first. */
void bv_check_call(const BvHostTable* table) {
  BvString text = table->str_alloc(table->host, "C");
  table->print(table->host, text);
  table->str_free(table->host, text);
}
