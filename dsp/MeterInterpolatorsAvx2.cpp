// Built with AVX2 and FMA, and called only where the processor has them.
#include "dsp/MeterInterpolatorsKernel.h"

namespace mg::meters::avx2
{
void run (const float* history, int n, const PhaseView* phases, size_t numPhases, float* peaks) noexcept
{
    runPhases<EightLanes> (history, n, phases, numPhases, peaks);
}
} // namespace mg::meters::avx2
