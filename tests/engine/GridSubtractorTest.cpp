#include "GridSubtractor.h"

#include <gtest/gtest.h>

namespace vmcwm
{
TEST (GridSubtractor, LaysOutTheGridEqBands)
{
    GridSubtractor s;
    s.prepare (44100.0);
    EXPECT_GT (s.getBandCount(), 1);
}
} // namespace vmcwm
