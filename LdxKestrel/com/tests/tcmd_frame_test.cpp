#include <gtest/gtest.h>
#include "LdxKestrel/com/tcmd.h"
TEST(Tcmd, Placeholder) {}
