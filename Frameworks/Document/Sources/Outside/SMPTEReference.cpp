// Prints frame numbers and their SMPTE text as an independent library makes it, one line each:
// "<rate numerator> <rate denominator> <drop frame 0|1> <frame> <text>". The tables check our
// timecode text against it.

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include <cstdio>

struct Rate {
    int num, den, drop;
};

int main(void)
{
    static const struct Rate rates[] = {
        { 24000, 1001, 0 },
        { 24, 1, 0 },
        { 25, 1, 0 },
        { 30000, 1001, 1 },
        { 30000, 1001, 0 },
        { 30, 1, 0 },
        { 50, 1, 0 },
        { 60000, 1001, 1 },
        { 60000, 1001, 0 },
        { 60, 1, 0 },
    };
    for (std::size_t r = 0; r < sizeof rates / sizeof rates[0]; ++r) {
        const struct Rate rate = rates[r];
        const int nominal = (rate.num + rate.den - 1) / rate.den;
        const int drop = rate.drop ? nominal / 15 : 0;
        // Around the first and second minute and the tenth, in labels and in real frames.
        const int centres[] = { 0, nominal, 60 * nominal - drop, 60 * nominal, 120 * nominal - 2 * drop,
            600 * nominal - 9 * drop, 600 * nominal, 3600 * nominal - 54 * drop };
        AVTimecode tc;
        int flags = AV_TIMECODE_FLAG_24HOURSMAX | (rate.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0);
        if (av_timecode_init(&tc, av_make_q(rate.num, rate.den), flags, 0, NULL) < 0) {
            fprintf(stderr, "rate %d/%d refused\n", rate.num, rate.den);
            return 1;
        }
        int last = -1;
        for (std::size_t c = 0; c < sizeof centres / sizeof centres[0]; ++c) {
            for (int frame = centres[c] - 2; frame <= centres[c] + 2; ++frame) {
                if (frame < 0 || frame <= last)
                    continue;
                char text[AV_TIMECODE_STR_SIZE] = {};
                av_timecode_make_string(&tc, text, frame);
                printf("%d %d %d %d %s\n", rate.num, rate.den, rate.drop, frame, text);
                last = frame;
            }
        }
    }
    return 0;
}
