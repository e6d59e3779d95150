// Same shared source as unit A, built under a different key and name.
#define BRIVANE_UNIT_KEY "Dec 16 202603:30:52"
#define ENCIPHERED_UNIT EncipheredUnitB
#include "tests/basictools/EncipheredUnit.inc"
