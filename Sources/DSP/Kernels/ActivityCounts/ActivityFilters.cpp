/*
 * Implements the two filters behind the activity counts, a symmetric FIR high-pass and a recursive
 * band-pass, each treating what lies before the first sample as zero. highPass chooses among block
 * routines that add the same products in the same order, so the choice affects speed and not the
 * result. bandPassTwo likewise gives what two bandPass calls would, with both recursions advanced
 * in one loop. The coefficient arrays are built on first use and then only read.
 */
#include "ActivityFilters.h"

#include <cstring>

namespace Dsp {
namespace ActivityFilters {

    namespace {

        // The unique half h[0..64] of the symmetric FIR.
        const double kFirHalf[65] = {-0.023556051018875767, -0.0026145117416334906,
            -0.0027555987228388163, -0.002901144769004259, -0.003047965044043353,
            -0.003199536489462217, -0.0033513921214734996, -0.0035079000801320325,
            -0.003663590524408257, -0.0038239808944238924, -0.003981956909094471,
            -0.004145827061502942, -0.0043053549744526175, -0.004471372164891191,
            -0.004636972535839581, -0.004802043614734643, -0.004968578807333462,
            -0.005137064378228968, -0.005306277143180265, -0.005475806716657273,
            -0.00564539721647975, -0.005815394616305387, -0.005985291918597834,
            -0.006155440086882828, -0.0063237677191304974, -0.006490429783556082,
            -0.00665309426030374, -0.006818033220617748, -0.006978776218314163,
            -0.007141188537912381, -0.007302075072507072, -0.007462961921573051,
            -0.007622080794843437, -0.0077763193400370995, -0.00792579865415971,
            -0.008065647594707364, -0.00820573094513221, -0.008344088636856352,
            -0.00850757629097307, -0.008622306006637206, -0.008751323939124908,
            -0.00888613559290711, -0.009001568723920939, -0.009124727028348049,
            -0.009233419001740344, -0.009346882969531713, -0.009447181422543428,
            -0.009551326657457868, -0.009641411345677746, -0.009736271220759232,
            -0.009814736074910232, -0.009897358894506584, -0.009973591183837588,
            -0.010038674170784433, -0.010101028201396875, -0.010160872530614392,
            -0.010212942110660322, -0.010258965371845919, -0.010295987908522855,
            -0.010329351542400637, -0.010355337994895571, -0.010379307217748537,
            -0.010394430300742639, -0.010406735178413931, 0.9895927062069493};

        // Weights of the current input and the 16 before it, newest first.
        const double kNumerator[17] = {0.026322080157116706, -0.059520556068408066,
            -0.021561409941166045, 0.14916586324714823, -0.08969318312541544, -0.08658059524249229,
            0.1387654973632769, -0.049700258381816985, -0.04174494466431896, 0.044539046665446634,
            0.002924879613282702, -0.0028279830564098764, -0.050435504271554805,
            0.048804833939798266, 0.021632585557943004, -0.04635083103764264, 0.016263497231440067};

        // Weights of the earlier outputs. The leading 1.0 means that an output needs no division,
        // and the recursion starts reading at index 1.
        const double kDenominator[17]
            = {1.0, -4.988363675834873, 8.470770562878412, -2.5717924532306684, -8.707353931556629,
                9.249740550488667, -0.20232732882532467, -2.7058075008997644, -1.1363483463044877,
                2.1027037549761465, -0.030881057250623567, -0.8336389456309288, 0.6330001775317023,
                -0.6598928494101074, 0.6456184761310146, -0.3334983659549694, 0.06807629010013413};

        // Mirrors the stored half around its last entry. With 129 taps, k = 0 fills h[0] and
        // h[128], and k = 64 writes the centre twice with the same value.
        QVector<double> makeFir()
        {
            QVector<double> h(kFirTaps);
            for (int k = 0; k <= 64; ++k) {
                h[k] = kFirHalf[k];
                h[kFirTaps - 1 - k] = kFirHalf[k];
            }
            return h;
        }

    } // namespace

    // The array is built by the first call. C++ makes other threads that arrive meanwhile wait
    // until it is complete, so filters may start side by side.
    const QVector<double>& firCoefficients()
    {
        static const QVector<double> h = makeFir();
        return h;
    }

    const QVector<double>& iirNumerator()
    {
        static const QVector<double> b(std::begin(kNumerator), std::end(kNumerator));
        return b;
    }

    const QVector<double>& iirDenominator()
    {
        static const QVector<double> a(std::begin(kDenominator), std::end(kDenominator));
        return a;
    }

    namespace {

        // The taps of one output, tap 0 first: the order that every path keeps.
        inline double plainOutput(const double* xs, const double* hs, int i)
        {
            // Limits the taps to the samples that exist: output 3 uses taps 0 to 3 on samples 3
            // down to 0.
            const int kMax = qMin(i, kFirTaps - 1);
            double sum = 0.0;
            for (int k = 0; k <= kMax; ++k)
                sum += hs[k] * xs[i - k];
            return sum;
        }

        // Outputs in blocks of lanes * vectors: every lane sums its own output in the plain
        // order (one product, then one addition, each rounded on its own), so the values are the
        // same to the last bit, but the taps are loaded once for the whole block and the sums
        // stay in registers. The first kFirTaps - 1 outputs see fewer taps and the rest after the
        // last block is done one by one.
        template <typename Lanes, int vectors>
        inline __attribute__((always_inline)) void blockedHighPass(
            const double* xs, const double* hs, double* ys, int n)
        {
            // Two lanes in eight vectors give 16 outputs per block, and four lanes in two vectors
            // give 8.
            constexpr int lanes = int(sizeof(Lanes) / sizeof(double));
            constexpr int block = lanes * vectors;
            int i = 0;
            // These outputs cannot go through the blocks, which read back kFirTaps - 1 samples
            // from i and would start before the array.
            for (; i < qMin(n, kFirTaps - 1); ++i)
                ys[i] = plainOutput(xs, hs, i);
            // A block runs only if all its outputs fit, so nothing is read or written past n.
            for (; i + block <= n; i += block) {
                Lanes sums[vectors];
#pragma GCC unroll 8
                for (int v = 0; v < vectors; ++v)
                    sums[v] = Lanes {};
                for (int k = 0; k < kFirTaps; ++k) {
                    const double tap = hs[k];
                    // Output i + j needs sample i + j - k for tap k, so neighbouring outputs read
                    // neighbouring samples. At i = 128 and k = 2 the first lane starts at sample
                    // 126.
                    const double* from = xs + i - k;
#pragma GCC unroll 8
                    for (int v = 0; v < vectors; ++v) {
                        Lanes x;
                        // Copying the bytes loads the vector without requiring alignment or a cast
                        // of the pointer.
                        std::memcpy(&x, from + v * lanes, sizeof x);
                        sums[v] += tap * x;
                    }
                }
#pragma GCC unroll 8
                for (int v = 0; v < vectors; ++v)
                    std::memcpy(ys + i + v * lanes, &sums[v], sizeof sums[v]);
            }
            for (; i < n; ++i)
                ys[i] = plainOutput(xs, hs, i);
        }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Tells highPass that the vector routines exist; other builds have only the plain blocks.
#define ORVANI_FIR_WIDE_LANES 1
        // Unaligned vectors: the blocks start at any sample.
        typedef double TwoLanes __attribute__((vector_size(16), aligned(8)));
        typedef double FourLanes __attribute__((vector_size(32), aligned(8)));

        // Compiled for the same target as the rest of the file, so it needs no check of the
        // processor.
        void highPassTwoLanes(const double* xs, const double* hs, double* ys, int n)
        {
            blockedHighPass<TwoLanes, 8>(xs, hs, ys, n);
        }

        // AVX2 without FMA: a fused multiply-add would round once where the plain sum rounds
        // twice.
        __attribute__((target("avx2"))) void highPassFourLanes(
            const double* xs, const double* hs, double* ys, int n)
        {
            // The template is always inlined, so its body is compiled here with the AVX2 target of
            // this function.
            blockedHighPass<FourLanes, 2>(xs, hs, ys, n);
        }

        // Has to be asked before highPassFourLanes is called, because a processor without AVX2
        // cannot execute its instructions. The answer is kept after the first call.
        bool hasFourLanes()
        {
            static const bool avx2 = [] {
                __builtin_cpu_init();
                return __builtin_cpu_supports("avx2") != 0;
            }();
            return avx2;
        }
#endif

        // The same scheme with eight sums in an ordinary array, for builds without the vector
        // types and for FirPath::EightSums. Start and tail are done singly, as in the vector
        // version.
        void highPassPlainBlocks(const double* xs, const double* hs, double* ys, int n)
        {
            int i = 0;
            for (; i < qMin(n, kFirTaps - 1); ++i)
                ys[i] = plainOutput(xs, hs, i);
            constexpr int kBlock = 8;
            for (; i + kBlock <= n; i += kBlock) {
                double sums[kBlock] = {};
                for (int k = 0; k < kFirTaps; ++k) {
                    const double tap = hs[k];
                    const double* from = xs + i - k;
                    for (int j = 0; j < kBlock; ++j)
                        sums[j] += tap * from[j];
                }
                for (int j = 0; j < kBlock; ++j)
                    ys[i + j] = sums[j];
            }
            for (; i < n; ++i)
                ys[i] = plainOutput(xs, hs, i);
        }

    } // namespace

    // Returns as many outputs as there are inputs, and an empty input gives an empty result.
    QVector<double> highPass(const QVector<double>& x, FirPath path)
    {
        const int n = x.size();
        QVector<double> y(n);
        const double* xs = x.constData();
        const double* hs = firCoefficients().constData();
        double* ys = y.data();
#ifdef ORVANI_FIR_WIDE_LANES
        // Fastest falls back to two lanes when the processor lacks AVX2. EightSums is the one
        // value that reaches the plain blocks in this build.
        if (path == FirPath::Fastest && hasFourLanes())
            highPassFourLanes(xs, hs, ys, n);
        else if (path != FirPath::EightSums)
            highPassTwoLanes(xs, hs, ys, n);
        else
            highPassPlainBlocks(xs, hs, ys, n);
#else
        Q_UNUSED(path)
        highPassPlainBlocks(xs, hs, ys, n);
#endif
        return y;
    }

    namespace {

        // One output of the recursion, in the plain order of terms: b[0] x first, then each k.
        inline double iirOutput(
            const double* b, const double* a, const double* xs, const double* ys, int i, int kMax)
        {
            // Reads the kMax outputs before i, so outputs must be computed in rising order.
            // Changing the order of the terms would change the rounding, which the recursion then
            // carries into later outputs.
            double sum = b[0] * xs[i];
            for (int k = 1; k <= kMax; ++k)
                sum += b[k] * xs[i - k] - a[k] * ys[i - k];
            return sum;
        }

        // Outputs [from, to) of one series; the first kIirOrder see fewer terms.
        void iirRange(const double* xs, double* ys, int from, int to)
        {
            // Outputs before from must already be in ys, which lets one series be filtered in
            // several consecutive ranges.
            const double* b = iirNumerator().constData();
            const double* a = iirDenominator().constData();
            for (int i = from; i < to; ++i)
                ys[i] = iirOutput(b, a, xs, ys, i, qMin(i, kIirOrder));
        }

    } // namespace

    QVector<double> bandPass(const QVector<double>& x)
    {
        QVector<double> y(x.size());
        iirRange(x.constData(), y.data(), 0, x.size());
        return y;
    }

    // Runs in three stages: the first outputs of each series alone, then both together as far as
    // the shorter one goes, then the rest of the longer one. With lengths 100 and 40 and an order
    // of 16, outputs 16 to 39 are computed together and 40 to 99 of the first series alone.
    QPair<QVector<double>, QVector<double>> bandPassTwo(
        const QVector<double>& first, const QVector<double>& second)
    {
        const int n1 = first.size();
        const int n2 = second.size();
        QVector<double> y1(n1);
        QVector<double> y2(n2);
        const double* x1 = first.constData();
        const double* x2 = second.constData();
        double* out1 = y1.data();
        double* out2 = y2.data();
        // A series shorter than the order is finished within this first stage.
        const int settled1 = qMin(n1, kIirOrder);
        const int settled2 = qMin(n2, kIirOrder);
        iirRange(x1, out1, 0, settled1);
        iirRange(x2, out2, 0, settled2);
        // Each output waits for the one before it (about 70 cycles of additions in a row); two
        // independent recursions in one loop fill each other's waits.
        const double* b = iirNumerator().constData();
        const double* a = iirDenominator().constData();
        const int together = qMin(n1, n2);
        int i = kIirOrder;
        // From here on each output has all its earlier terms, so the full order is used without a
        // limit per sample. The two series share only the coefficients.
        for (; i < together; ++i) {
            out1[i] = iirOutput(b, a, x1, out1, i, kIirOrder);
            out2[i] = iirOutput(b, a, x2, out2, i, kIirOrder);
        }
        // Continues where the shared loop stopped. If that loop never ran, i is still kIirOrder,
        // so a series of 10 samples gets an empty range while a longer one carries on from its
        // settled part.
        iirRange(x1, out1, qMax(i, settled1), n1);
        iirRange(x2, out2, qMax(i, settled2), n2);
        return {y1, y2};
    }

} // namespace ActivityFilters
} // namespace Dsp
