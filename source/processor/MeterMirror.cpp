/*
 * Passes meter readings between threads as separate relaxed atomics, with no mutex. store()
 * spreads a record over the fields and load() gathers them into a new one. Each value arrives
 * whole, but a load() that overlaps a store() can return a mix of two records.
 */
#include "MeterMirror.h"

namespace vmcwm
{

namespace
{
    // Relaxed order sets no sequence between fields, so a new value in one of them is no sign that
    // the others have arrived.
    constexpr auto relaxed = std::memory_order_relaxed;

    template <typename T, std::size_t N>
    void storeAll (std::array<std::atomic<T>, N>& dest, const std::array<T, N>& src) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            dest[i].store (src[i], relaxed);
    }

    template <typename T, std::size_t N>
    void loadAll (std::array<T, N>& dest, const std::array<std::atomic<T>, N>& src) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            dest[i] = src[i].load (relaxed);
    }
} // namespace

// Gives every field a value up front, so a load() before the first real store() returns the
// defaults of EngineMeters.
MeterMirror::MeterMirror() noexcept { store (EngineMeters {}, 48000.0); }

// A field added to EngineMeters needs a line both here and in load(); without one, load() silently
// returns its default.
void MeterMirror::store (const EngineMeters& m, double engineSampleRate) noexcept
{
    storeAll (inputPeakDb, m.inputPeakDb);
    storeAll (outputPeakDb, m.outputPeakDb);
    storeAll (inputRmsDb, m.inputRmsDb);
    storeAll (outputRmsDb, m.outputRmsDb);
    inputLoudnessLufs.store (m.inputLoudnessLufs, relaxed);
    outputLoudnessLufs.store (m.outputLoudnessLufs, relaxed);
    gridHfReductionDb.store (m.gridHfReductionDb, relaxed);
    deEsserReductionDb.store (m.deEsserReductionDb, relaxed);
    totalHfReductionDb.store (m.totalHfReductionDb, relaxed);
    totalCapDb.store (m.totalCapDb, relaxed);
    storeAll (bandReductionDb, m.bandReductionDb);
    bandCount.store (m.bandCount, relaxed);
    gridFundamentalHz.store (m.gridFundamentalHz, relaxed);
    transientDetected.store (m.transientDetected, relaxed);
    capEngaged.store (m.capEngaged, relaxed);
    restoreAmountPercent.store (m.restoreAmountPercent, relaxed);
    purityPercent.store (m.purityPercent, relaxed);
    // Kept beside the meters and not returned by load(). Float holds whole rates such as 44100 or
    // 192000 exactly.
    sampleRate.store (static_cast<float> (engineSampleRate), relaxed);
}

EngineMeters MeterMirror::load() const noexcept
{
    EngineMeters m;
    loadAll (m.inputPeakDb, inputPeakDb);
    loadAll (m.outputPeakDb, outputPeakDb);
    loadAll (m.inputRmsDb, inputRmsDb);
    loadAll (m.outputRmsDb, outputRmsDb);
    m.inputLoudnessLufs = inputLoudnessLufs.load (relaxed);
    m.outputLoudnessLufs = outputLoudnessLufs.load (relaxed);
    m.gridHfReductionDb = gridHfReductionDb.load (relaxed);
    m.deEsserReductionDb = deEsserReductionDb.load (relaxed);
    m.totalHfReductionDb = totalHfReductionDb.load (relaxed);
    m.totalCapDb = totalCapDb.load (relaxed);
    loadAll (m.bandReductionDb, bandReductionDb);
    // May come from a different store() than the bands read just above, so it does not prove that
    // they belong to the same update.
    m.bandCount = bandCount.load (relaxed);
    m.gridFundamentalHz = gridFundamentalHz.load (relaxed);
    m.transientDetected = transientDetected.load (relaxed);
    m.capEngaged = capEngaged.load (relaxed);
    m.restoreAmountPercent = restoreAmountPercent.load (relaxed);
    m.purityPercent = purityPercent.load (relaxed);
    return m;
}

} // namespace vmcwm
