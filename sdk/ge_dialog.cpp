// The host's question box.
#include "ge_sdk.h"

Bool QuestionDialog(const String& text) { return GeHost()->question_dialog(GeHostContext(), text.GetHandle()) != 0; }
