// Growth benchmark: each shape of input at 1x and at 16x its base size, best of --runs runs
// each, and the ratio of the two times. Work that grows with the input gives about 16; work that
// grows with its square gives about 256. --base K starts at K times the base size instead, so
// that both inputs outgrow the processor's caches.
//
//   growth [--runs N] [--scale N] [--base K] [--only NAME[,NAME...]]
#include "growthbench.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace growth {

std::vector<Shape> &shapes()
{
    static std::vector<Shape> list;
    return list;
}

} // namespace growth

namespace {

double best(const growth::Shape &shape, int scale, int runs)
{
    double seconds = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i)
        seconds = std::min(seconds, shape.run(scale));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    int scale = 16;
    int base = 1;
    QStringList only;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const QString value = args.value(i + 1);
        if (arg == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, value.toInt());
            ++i;
        } else if (arg == QLatin1String("--scale") && i + 1 < args.size()) {
            scale = std::max(2, value.toInt());
            ++i;
        } else if (arg == QLatin1String("--base") && i + 1 < args.size()) {
            base = std::max(1, value.toInt());
            ++i;
        } else if (arg == QLatin1String("--only") && i + 1 < args.size()) {
            only = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            ++i;
        } else {
            std::fprintf(stderr,
                "usage: growth [--runs N] [--scale N] [--base K] [--only NAME[,NAME...]]\n");
            return 2;
        }
    }

    auto list = growth::shapes();
    std::stable_sort(list.begin(), list.end(), [](const growth::Shape &a, const growth::Shape &b) {
        return qstrcmp(a.name, b.name) < 0;
    });
    const QByteArray small = QByteArray::number(base) + "x ms";
    const QByteArray large = QByteArray::number(base * scale) + "x ms";
    std::printf("%-22s %12s %12s %8s  (linear: %d)\n", "shape", small.constData(),
        large.constData(), "ratio", scale);
    for (const growth::Shape &shape : list) {
        if (!only.isEmpty() && !only.contains(QLatin1String(shape.name)))
            continue;
        const double first = best(shape, base, runs);
        const double second = best(shape, base * scale, runs);
        std::printf("%-22s %12.2f %12.2f %8.1f  %s\n", shape.name, first * 1e3, second * 1e3,
            first > 0 ? second / first : 0.0, shape.what);
        std::fflush(stdout);
    }
    return 0;
}
