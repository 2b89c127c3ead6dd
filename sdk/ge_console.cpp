// The host's console.
#include "ge_sdk.h"

void GePrint(const String& str) { GeHost()->print(GeHostContext(), str.GetHandle()); }
