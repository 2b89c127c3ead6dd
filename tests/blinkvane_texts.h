/* What the tag shows and says, word for word: its drop-down's labels, its
   console lines and its question. The checks of the plug-in (its tests, the
   validator's model, the benchmark's floor) take them from here, so a text
   the plug-in changes is changed here once too; the compared outputs of
   tests/cli hold them as shown, and are rewritten (BV_UPDATE_EXPECTED=1).
   Plain C, as the plug-in's identity is. */
#ifndef BLINKVANE_TEXTS_H
#define BLINKVANE_TEXTS_H

#include "blinkvane/identity.h"

/* Before a listed frame's number: the state the object takes there. */
#define BLINKVANE_TEXT_FRAME_ON "Frame On - "
#define BLINKVANE_TEXT_FRAME_OFF "Frame Off - "
/* The one entry of an empty list. */
#define BLINKVANE_TEXT_NO_FRAMES "      "
/* Before the number of a frame added twice. */
#define BLINKVANE_TEXT_ALREADY_LISTED "Given frame already defined "
/* Asked before a conversion to keys. */
#define BLINKVANE_TEXT_CONFIRM "Are you sure?"
#define BLINKVANE_TEXT_STARTED BLINKVANE_C_NAME " initialized."
#define BLINKVANE_TEXT_START_FAILED "Error initializing " BLINKVANE_C_NAME "."

#endif
