// The number field's keystroke check over 100,000 typed prefixes of tempo texts, as a ratio to
// QDoubleValidator::validate over the same strings in the same run (target: at most 3x).

#include "ValidNumberFormatter.h"

#include <benchmark/benchmark.h>

#include <QDoubleValidator>
#include <QLocale>

#include <chrono>
#include <random>
#include <vector>

namespace
{

// Every prefix of random texts a user might type into a tempo field: digits, a point, a sign,
// now and then a stray letter.
std::vector<QString> typedPrefixes(size_t count)
{
    std::mt19937 random(20261212);
    const char alphabet[] = "0123456789012345678901234567890123456789..-a";
    std::vector<QString> prefixes;
    prefixes.reserve(count);
    while (prefixes.size() < count) {
        QString text;
        const int length = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < length && prefixes.size() < count; ++i) {
            text += QChar::fromLatin1(alphabet[random() % (sizeof alphabet - 1)]);
            prefixes.push_back(text);
        }
    }
    return prefixes;
}

QValidator::State validateWithQt(const QDoubleValidator& validator, QString& text, int& position)
{
    return validator.validate(text, position);
}
// Opaque, so the compiler cannot specialise the baseline for these strings.
QValidator::State (*volatile baseline)(const QDoubleValidator&, QString&, int&) = &validateWithQt;

void NumberFormatterKeystrokes(benchmark::State& state)
{
    QLocale::setDefault(QLocale::c());
    const std::vector<QString> prefixes = typedPrefixes(100000);
    ValidNumberFormatter formatter;
    formatter.setFormat(QStringLiteral("##0.000;0;-##0.000"));
    formatter.setMinimumFromDouble(40);
    formatter.setMaximumFromDouble(240);
    QDoubleValidator validator(40, 240, 3);
    validator.setNotation(QDoubleValidator::StandardNotation);

    using Clock = std::chrono::steady_clock;
    Clock::duration ours {}, theirs {};
    size_t accepted = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const QString& text : prefixes)
            accepted += formatter.isPartialStringValid(text, nullptr, nullptr);
        const auto middle = Clock::now();
        for (const QString& text : prefixes) {
            QString copy = text;
            int position = static_cast<int>(copy.size());
            accepted += baseline(validator, copy, position) != QValidator::Invalid;
        }
        const auto end = Clock::now();
        ours += middle - start;
        theirs += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    benchmark::DoNotOptimize(accepted);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * prefixes.size()));
    state.counters["ratioToQDoubleValidator"]
        = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}

} // namespace

BENCHMARK(NumberFormatterKeystrokes)->UseManualTime()->Unit(benchmark::kMillisecond);
