// The per-call cost of a cheap export, through its one door (the camera
// lookup under the registry's shared hold), against the same call path
// without the hold, in the same run. One camera from KZ_InitRes(1), never
// connected; the region-of-interest flag is read under the camera's frame
// lock either way.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "api/CameraExport.h"
#include "tarvex.h"

namespace {

void ExportWithRegistryHold(benchmark::State& state)
{
    uint32_t on = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KZ_IsMCResolutionShow(0, &on));
        benchmark::DoNotOptimize(on);
    }
}

// The export's body as it would be without the hold: the exception frame,
// the lookup and the operation.
void SamePathWithoutHold(benchmark::State& state)
{
    uint32_t on = 0;
    for (auto _ : state) {
        const CamStatus r = tarvex::api::Guarded([&]() -> CamStatus {
            IGigECamera* camera = g_CameraManager.GetCamera(0);
            if (camera == nullptr)
                return CAM_ERR_NO_CAMERA;
            return camera->IsMCResolutionShow(&on);
        });
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(on);
    }
}

BENCHMARK(SamePathWithoutHold)->Threads(1)->Threads(4);
BENCHMARK(ExportWithRegistryHold)->Threads(1)->Threads(4);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const CamStatus built = KZ_InitRes(1);
    if (built != CAM_OK) {
        std::fprintf(stderr, "KZ_InitRes(1) answered %u\n", built);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KZ_UnInitRes();
    return 0;
}
