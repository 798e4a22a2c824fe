#include "GridSubtractor.h"

#include "CombModel.h"
#include "GridEq.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    // Times in seconds, so every rate sees the same estimator.
    constexpr double longSeconds = 1.5;  // the lines' average: longer lags their drift
    constexpr double shortSeconds = 0.3; // the splice detector's template
    constexpr double limitSeconds =
        4096.0 / 44100.0;                      // the never-raise limit's window: resolves a line from its neighbours
    constexpr double spliceHoldSeconds = 0.03; // the short template must win this long
    constexpr double shareSmoothingSeconds = 0.02;
    constexpr double meterSmoothingSeconds = 0.05;
    constexpr double maximumGain = 4.0;
    constexpr double spliceRatio = 0.85; // short's residual under this share of the long's: a splice
    constexpr std::int32_t maxGainBlocks = 32;
    constexpr double tinyPower = 1.0e-30;

    double smoothingCoefficient (double step, double seconds) { return 1.0 - std::exp (-step / seconds); }
} // namespace

void GridSubtractor::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    blockLength = 128 * std::max (1, static_cast<int> (std::floor (sampleRate / 44100.0)));
    const double blockSeconds = blockLength / sampleRate;
    const auto blocksFor = [&] (double seconds)
    { return std::max (1, static_cast<std::int32_t> (std::lround (seconds / blockSeconds))); };
    longBlocks = std::max (4, blocksFor (longSeconds));
    shortBlocks = std::min (blocksFor (shortSeconds), longBlocks - 1);
    limitBlocks = std::min (blocksFor (limitSeconds), shortBlocks);
    spliceBlocks = blocksFor (spliceHoldSeconds);
    limitCoef = smoothingCoefficient (blockSeconds, shareSmoothingSeconds);
    meterCoef = smoothingCoefficient (blockSeconds, meterSmoothingSeconds);

    const auto b = static_cast<std::size_t> (blockLength);
    tableRe.assign (static_cast<std::size_t> (maxBands) * b, 0.0f);
    tableIm.assign (static_cast<std::size_t> (maxBands) * b, 0.0f);
    ramp.resize (b);
    for (std::size_t i = 0; i < b; ++i)
        ramp[i] = static_cast<float> (static_cast<double> (i + 1) / blockLength);
    for (auto* v : { &inputL, &inputR, &combL, &combR })
        v->assign (b, 0.0f);
    sumA.assign (2 * b, 0.0f);
    sumB.assign (2 * b, 0.0f);
    gainWindow.assign (static_cast<std::size_t> (maxGainBlocks), 0.0f);

    slotStride = 4 * static_cast<std::size_t> (maxBands);
    history.assign (static_cast<std::size_t> (longBlocks) * slotStride, 0.0f);
    gainHistory.assign (static_cast<std::size_t> (longBlocks), 0.0);

    layout();
    reset();
}

void GridSubtractor::reset() noexcept
{
    subtractedDb.fill (0.0f);
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (gainHistory.begin(), gainHistory.end(), 0.0);
    for (auto* v : { &inputL, &inputR, &combL, &combR })
        std::fill (v->begin(), v->end(), 0.0f);
    position = 0;
    blockIndex = 0;
    restartBlock = 0;
    spliceRun = 0;
    restarts = 0;
    cycles.fill (0.0);
    for (auto* sums : { &latest, &longSum, &shortSum, &limitSum, &wanted, &templates })
        for (auto& s : *sums)
            s.fill (0.0);
    musicPower.fill (0.0);
    powerSum.fill (0.0);
    for (auto& a : applied)
        a.fill (0.0f);
    for (auto& s : share)
        s.fill (0.0);
    gain = 0.0;
    gainSum = 0.0;
}

void GridSubtractor::setSettings (const GridSettings& newSettings) noexcept
{
    const bool relayout = newSettings.gridF0 != settings.gridF0 || newSettings.gridStart != settings.gridStart;
    settings = newSettings;
    if (relayout)
    {
        layout();
        reset();
    }
}

void GridSubtractor::layout() noexcept
{
    f0 = GridEq::fundamentalFor (settings.gridF0);
    const double upperLimit = std::min (0.45 * sampleRate, 20000.0);
    firstHarmonic = static_cast<std::int32_t> (std::clamp (std::round (settings.gridStart), 1.0f, 20.0f));
    bandCount = 0;
    for (std::int32_t k = firstHarmonic; k * f0 < upperLimit && bandCount < maxBands; ++k)
        ++bandCount;

    // The gain follows a gated comb over about 1024 samples at 44.1 kHz; the 86 Hz grid's lines
    // stand 4 times closer and need twice that to be told from the music beside them.
    const double blockSeconds = blockLength / sampleRate;
    const double gainSeconds = (f0 < 150.0 ? 2048.0 : 1024.0) / 44100.0;
    gainBlocks = std::clamp (static_cast<std::int32_t> (std::lround (gainSeconds / blockSeconds)), 2,
                             std::min (maxGainBlocks, longBlocks));
    if (gainWindow.size() >= static_cast<std::size_t> (gainBlocks))
    {
        // Hann sampled at the block centres, normalised to a sum of 1.
        double total = 0.0;
        for (std::int32_t k = 0; k < gainBlocks; ++k)
            total += std::pow (std::sin (comb::twoPi * 0.5 * (k + 0.5) / gainBlocks), 2.0);
        for (std::int32_t k = 0; k < gainBlocks; ++k)
            gainWindow[static_cast<std::size_t> (k)] =
                static_cast<float> (std::pow (std::sin (comb::twoPi * 0.5 * (k + 0.5) / gainBlocks), 2.0) / total);
    }

    const auto b = static_cast<std::size_t> (blockLength);
    const bool prepared = tableRe.size() >= static_cast<std::size_t> (maxBands) * b;
    for (std::int32_t band = 0; band < maxBands; ++band)
    {
        const auto h = static_cast<std::size_t> (band);
        const int harmonic = firstHarmonic + band;
        stepCycles[h] = band < bandCount ? comb::cyclesPerHop (harmonic, f0, blockLength, sampleRate) : 0.0;
        if (! prepared)
            continue;
        for (std::size_t i = 0; i < b; ++i)
        {
            const auto t = band < bandCount
                               ? comb::turn (comb::cyclesPerHop (harmonic, f0, static_cast<double> (i), sampleRate))
                               : std::complex<double> {};
            tableRe[h * b + i] = static_cast<float> (t.real());
            tableIm[h * b + i] = static_cast<float> (t.imag());
        }
    }
}

void GridSubtractor::processBlock (float* left, float* right, int numFrames) noexcept
{
    if (bandCount < 2 || inputL.empty())
        return;
    for (int done = 0; done < numFrames;)
    {
        const int n = std::min (numFrames - done, blockLength - position);
        const auto p = static_cast<std::size_t> (position);
        float* l = left + done;
        float* r = right + done;
        for (std::size_t i = 0; i < static_cast<std::size_t> (n); ++i)
        {
            inputL[p + i] = l[i];
            inputR[p + i] = r[i];
            l[i] -= combL[p + i];
            r[i] -= combR[p + i];
        }
        done += n;
        position += n;
        if (position == blockLength)
        {
            analyseBlock();
            position = 0;
        }
    }
}

void GridSubtractor::measureBlock() noexcept
{
    // y_h = (2 / B) sum_i x[n0 + i] e^{-j w_h (n0 + i)}: the block's amplitude of each line, turned
    // back to the absolute phase 0. Eight partial sums per part keep the loop in vector registers.
    const auto b = static_cast<std::size_t> (blockLength);
    const float* xl = inputL.data();
    const float* xr = inputR.data();
    const double scale = 2.0 / blockLength;
    for (std::size_t h = 0; h < static_cast<std::size_t> (bandCount); ++h)
    {
        const float* tr = &tableRe[h * b];
        const float* ti = &tableIm[h * b];
        float lr[8] = {}, li[8] = {}, rr[8] = {}, ri[8] = {};
        for (std::size_t i = 0; i < b; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
            {
                lr[k] += xl[i + k] * tr[i + k];
                li[k] += xl[i + k] * ti[i + k];
                rr[k] += xr[i + k] * tr[i + k];
                ri[k] += xr[i + k] * ti[i + k];
            }
        double slr = 0.0, sli = 0.0, srr = 0.0, sri = 0.0;
        for (std::size_t k = 0; k < 8; ++k)
        {
            slr += static_cast<double> (lr[k]);
            sli += static_cast<double> (li[k]);
            srr += static_cast<double> (rr[k]);
            sri += static_cast<double> (ri[k]);
        }
        const auto back = std::conj (comb::turn (cycles[h]));
        const auto yl = scale * std::complex<double> (slr, -sli) * back;
        const auto yr = scale * std::complex<double> (srr, -sri) * back;
        latest[0][h] = yl.real();
        latest[1][h] = yl.imag();
        latest[2][h] = yr.real();
        latest[3][h] = yr.imag();
    }
}

void GridSubtractor::analyseBlock() noexcept
{
    measureBlock();

    const auto bands = static_cast<std::size_t> (bandCount);
    const std::int64_t m = blockIndex;
    const auto ringBlocks = static_cast<std::int64_t> (longBlocks);
    const auto slotOf = [&] (std::int64_t block) { return static_cast<std::size_t> (block % ringBlocks) * slotStride; };
    const auto line = [] (const std::array<BandDoubles, 4>& v, std::size_t h, int c) {
        return std::complex<double> (v[static_cast<std::size_t> (2 * c)][h],
                                     v[static_cast<std::size_t> (2 * c + 1)][h]);
    };

    // Splice: the short template explains this block clearly better than the long one, block
    // after block. Each is fitted with its own gain, the residuals weighted like the gain fit.
    const double inLong = static_cast<double> (std::min<std::int64_t> (m - restartBlock, ringBlocks));
    const double inShort = static_cast<double> (std::min<std::int64_t> (m, shortBlocks));
    if (inLong > 0.0 && inShort > 0.0)
    {
        comb::GainFit fitLong, fitShort;
        double energy = 0.0;
        for (std::size_t h = 0; h < bands; ++h)
        {
            if (! (musicPower[h] > tinyPower))
                continue;
            const double w = 1.0 / musicPower[h];
            for (int c = 0; c < 2; ++c)
            {
                const auto y = line (latest, h, c);
                fitLong.add (line (longSum, h, c) / inLong, y, w);
                fitShort.add (line (shortSum, h, c) / inShort, y, w);
                energy += w * std::norm (y);
            }
        }
        const auto residual = [energy] (const comb::GainFit& f)
        {
            const double g = f.gain (maximumGain);
            return energy - 2.0 * g * f.numerator + g * g * f.denominator;
        };
        const double rl = residual (fitLong), rs = residual (fitShort);
        spliceRun = rl > 0.0 && rs < spliceRatio * rl ? spliceRun + 1 : 0;
    }

    // The running sums over the ring: the block leaving each box out, this block in. Sums of
    // |y|^2 give the music's power at each line as the spread of the blocks about their average.
    float* slot = &history[slotOf (m)];
    const float* leavingShort = m >= shortBlocks ? &history[slotOf (m - shortBlocks)] : nullptr;
    const float* leavingLimit = m >= limitBlocks ? &history[slotOf (m - limitBlocks)] : nullptr;
    const bool longLoses = m - ringBlocks >= restartBlock && m >= ringBlocks; // its block is in `slot`
    for (std::size_t h = 0; h < bands; ++h)
    {
        double in = 0.0, out = 0.0;
        for (std::size_t part = 0; part < 4; ++part)
        {
            const double y = latest[part][h];
            const auto at = part * static_cast<std::size_t> (maxBands) + h;
            const double leavesLong = longLoses ? static_cast<double> (slot[at]) : 0.0;
            longSum[part][h] += y - leavesLong;
            shortSum[part][h] += y - (leavingShort != nullptr ? static_cast<double> (leavingShort[at]) : 0.0);
            limitSum[part][h] += y - (leavingLimit != nullptr ? static_cast<double> (leavingLimit[at]) : 0.0);
            slot[at] = static_cast<float> (y);
            in += static_cast<double> (slot[at]) * static_cast<double> (slot[at]);
            out += leavesLong * leavesLong;
        }
        powerSum[h] += in - out;
    }
    if (spliceRun >= spliceBlocks)
    {
        restartBlock = std::max<std::int64_t> (0, m + 1 - shortBlocks);
        spliceRun = 0;
        ++restarts;
        for (std::size_t h = 0; h < bands; ++h)
            rebuildSums (h);
    }
    else if (bands > 0)
    {
        // Adding and taking out in double leaves rounding behind, and after a loud passage it would
        // outweigh quiet music for good: one band's sums are rebuilt from the ring every block.
        rebuildSums (static_cast<std::size_t> (m % static_cast<std::int64_t> (bands)));
    }

    const double count = static_cast<double> (std::min<std::int64_t> (m + 1 - restartBlock, ringBlocks));
    const double inLimit = static_cast<double> (std::min<std::int64_t> (m + 1, limitBlocks));

    // The music's power at each line: the spread of the box's block amplitudes about their average,
    // s = sum |y|^2 / n - |sum y / n|^2 over both channels.
    for (std::size_t h = 0; h < bands; ++h)
    {
        double mean = 0.0;
        for (std::size_t part = 0; part < 4; ++part)
            mean += (longSum[part][h] / count) * (longSum[part][h] / count);
        musicPower[h] = std::max (0.0, powerSum[h] / count - mean);
    }

    // The lines' templates C, the box averages, each shrunk by its reliability: the music leaves a
    // variance s / n in an average of n blocks, so C is scaled by max (0, 1 - s / (n |C|^2)) (|C|^2 less
    // the music's share estimates the line's own power).
    for (std::size_t h = 0; h < bands; ++h)
    {
        double p = 0.0;
        for (std::size_t part = 0; part < 4; ++part)
        {
            const double v = longSum[part][h] / count;
            templates[part][h] = v;
            p += v * v;
        }
        const double keep = p > 0.0 ? std::max (0.0, 1.0 - musicPower[h] / (count * p)) : 0.0;
        for (std::size_t part = 0; part < 4; ++part)
            templates[part][h] *= keep;
    }

    // One gain for every line and both channels on a Hann window of recent blocks:
    // g = sum w Re(conj(C) Y) / sum w |C|^2 with w = 1 / s_h.
    comb::GainFit fit;
    const auto first = std::max<std::int64_t> (0, m + 1 - gainBlocks);
    for (std::size_t h = 0; h < bands; ++h)
    {
        if (! (musicPower[h] > tinyPower))
            continue;
        const double w = 1.0 / musicPower[h];
        for (int c = 0; c < 2; ++c)
        {
            std::complex<double> y;
            for (std::int64_t k = first; k <= m; ++k)
            {
                const float* s = &history[slotOf (k)];
                const double wk = gainWindow[static_cast<std::size_t> (k - (m + 1 - gainBlocks))];
                y += wk * std::complex<double> (
                              s[static_cast<std::size_t> (2 * c) * static_cast<std::size_t> (maxBands) + h],
                              s[static_cast<std::size_t> (2 * c + 1) * static_cast<std::size_t> (maxBands) + h]);
            }
            fit.add (line (templates, h, c), y, w);
        }
    }
    gain = fit.gain (maximumGain);
    const auto gainSlot = static_cast<std::size_t> (m % ringBlocks);
    if (m >= limitBlocks)
        gainSum -= gainHistory[static_cast<std::size_t> ((m - limitBlocks) % ringBlocks)];
    gainHistory[gainSlot] = gain;
    gainSum += gain;
    const double limitGain = std::max (0.0, gainSum / inLimit);

    // Per line and channel, the share of the correction that never raises the line on the limit's
    // window; and the level taken out there for the band graph.
    for (std::size_t h = 0; h < bands; ++h)
    {
        double before = 0.0, after = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const auto cc = static_cast<std::size_t> (c);
            const auto templ = line (templates, h, c);
            const auto recent = line (limitSum, h, c) / inLimit;
            const double a = comb::neverRaisingShare (limitGain * templ, recent);
            share[cc][h] += (a - share[cc][h]) * limitCoef;
            before += std::norm (recent);
            after += std::norm (recent - share[cc][h] * limitGain * templ);
            wanted[2 * cc][h] = share[cc][h] * gain * templ.real();
            wanted[2 * cc + 1][h] = share[cc][h] * gain * templ.imag();
        }
        const double db = before > tinyPower && after > 0.0 && std::isfinite (before / after)
                              ? std::max (0.0, 10.0 * std::log10 (before / after))
                              : (before > tinyPower ? 60.0 : 0.0);
        subtractedDb[h] =
            static_cast<float> (static_cast<double> (subtractedDb[h]) +
                                (std::min (db, 60.0) - static_cast<double> (subtractedDb[h])) * meterCoef);
    }

    ++blockIndex;
    synthesiseNextBlock();
}

void GridSubtractor::rebuildSums (std::size_t h) noexcept
{
    // Blocks still in each box, newest m = blockIndex.
    const std::int64_t m = blockIndex;
    const auto ringBlocks = static_cast<std::int64_t> (longBlocks);
    const std::int64_t oldest = std::max ({ std::int64_t { 0 }, restartBlock, m + 1 - ringBlocks });
    std::array<double, 4> sl {}, ss {}, sm {};
    double power = 0.0;
    for (std::int64_t k = oldest; k <= m; ++k)
    {
        const float* s = &history[static_cast<std::size_t> (k % ringBlocks) * slotStride];
        for (std::size_t part = 0; part < 4; ++part)
        {
            const auto y = static_cast<double> (s[part * static_cast<std::size_t> (maxBands) + h]);
            sl[part] += y;
            power += y * y;
        }
    }
    for (std::int64_t k = std::max<std::int64_t> (0, m + 1 - shortBlocks); k <= m; ++k)
    {
        const float* s = &history[static_cast<std::size_t> (k % ringBlocks) * slotStride];
        for (std::size_t part = 0; part < 4; ++part)
        {
            const auto y = static_cast<double> (s[part * static_cast<std::size_t> (maxBands) + h]);
            ss[part] += y;
            if (k > m - limitBlocks)
                sm[part] += y;
        }
    }
    for (std::size_t part = 0; part < 4; ++part)
    {
        longSum[part][h] = sl[part];
        shortSum[part][h] = ss[part];
        limitSum[part][h] = sm[part];
    }
    powerSum[h] = power;
}

void GridSubtractor::synthesiseNextBlock() noexcept
{
    // Each line's correction moves linearly from where it ended to its new value across the next
    // block: comb(n) = sum_h Re((D_old + (i + 1) / B (D_new - D_old)) e^{j w_h n}), n = n0 + i.
    const auto b = static_cast<std::size_t> (blockLength);
    std::fill (sumA.begin(), sumA.end(), 0.0f);
    std::fill (sumB.begin(), sumB.end(), 0.0f);
    float* al = sumA.data();
    float* ar = sumA.data() + b;
    float* bl = sumB.data();
    float* br = sumB.data() + b;
    for (std::size_t h = 0; h < static_cast<std::size_t> (bandCount); ++h)
    {
        cycles[h] += stepCycles[h];
        cycles[h] -= std::floor (cycles[h]);
        const auto start = comb::turn (cycles[h]);
        const std::complex<double> oldL (applied[0][h], applied[1][h]), oldR (applied[2][h], applied[3][h]);
        for (std::size_t p = 0; p < 4; ++p)
            applied[p][h] = static_cast<float> (wanted[p][h]);
        const std::complex<double> newL (applied[0][h], applied[1][h]), newR (applied[2][h], applied[3][h]);
        const auto pl = oldL * start, pr = oldR * start, ql = (newL - oldL) * start, qr = (newR - oldR) * start;
        if (pl == 0.0 && pr == 0.0 && ql == 0.0 && qr == 0.0)
            continue;
        const auto plr = static_cast<float> (pl.real()), pli = static_cast<float> (pl.imag());
        const auto prr = static_cast<float> (pr.real()), pri = static_cast<float> (pr.imag());
        const auto qlr = static_cast<float> (ql.real()), qli = static_cast<float> (ql.imag());
        const auto qrr = static_cast<float> (qr.real()), qri = static_cast<float> (qr.imag());
        const float* tr = &tableRe[h * b];
        const float* ti = &tableIm[h * b];
        for (std::size_t i = 0; i < b; ++i)
        {
            const float t = tr[i], u = ti[i];
            al[i] += plr * t - pli * u;
            ar[i] += prr * t - pri * u;
            bl[i] += qlr * t - qli * u;
            br[i] += qrr * t - qri * u;
        }
    }
    for (std::size_t i = 0; i < b; ++i)
    {
        combL[i] = al[i] + ramp[i] * bl[i];
        combR[i] = ar[i] + ramp[i] * br[i];
    }
}

float GridSubtractor::bandSubtractedDb (std::int32_t index) const noexcept
{
    return index >= 0 && index < bandCount ? subtractedDb[static_cast<std::size_t> (index)] : 0.0f;
}

} // namespace vmcwm
