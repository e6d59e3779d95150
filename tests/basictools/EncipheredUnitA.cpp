// Sets this unit's key and name macros, then includes the shared unit source.
#define BRIVANE_UNIT_KEY "Jan  1 200000:00:00"
#define ENCIPHERED_UNIT EncipheredUnitA
#include "tests/basictools/EncipheredUnit.inc"
