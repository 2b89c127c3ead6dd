# Scene files written byte by byte, holding what no script can make: object
# names with control characters and text that is no UTF-8, and names and
# rates that no scene may hold.
i32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
head() { printf 'BVSCENE\x1a'; i32 1; i32 1; i32 "$1"; printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xf0\x3f'; i32 0; i32 "$2"; }
object() { i32 ${#1}; printf '%s' "$1"; i32 5140; i32 0; i32 0; i32 0; }
tagged() { i32 ${#1}; printf '%s' "$1"; i32 5140; i32 0; i32 0; i32 1; i32 1039814; i32 0; i32 0; i32 2; i32 0; i32 0; }
LC_ALL=C
{
  head 25 6
  tagged $'Cube\nconsole: forged line'
  object $'Red\e[31mText'
  object $'Tab\tbed'
  object $'Gr\xc3\xbc\xc3\x9fe'
  object $'C1\xc2\x9bcontrol'
  object $'Latin\xe9'
} >names-scene.bvs
{ head 25 2; object Twin; object Twin; } >twins.bvs
{ head 25 1; object 'Cube#2'; } >hash.bvs
{ head 0 0; } >no-rate.bvs
