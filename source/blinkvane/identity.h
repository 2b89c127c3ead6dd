/* Who the tag is: its registered id and name. The plug-in registers it so,
   and the host tool, the tests and the benchmark find it by these. Plain C,
   no includes: read by the plug-in and by the programs that drive it. */
#ifndef BLINKVANE_IDENTITY_H
#define BLINKVANE_IDENTITY_H

#define ID_BLINKVANE_C 1039814
#define BLINKVANE_C_NAME "Blinkvane C"

#endif
