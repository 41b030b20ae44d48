#pragma once

// Shapes of input whose work must grow with the input, not faster. Each shape builds its input at
// a scale (1 is its base size), times only the work under test and returns the seconds taken.
// The program runs every shape at 1x and at 16x and prints the ratio: linear work gives about 16.

#include <QElapsedTimer>
#include <functional>
#include <vector>

namespace growth {

struct Shape
{
    const char *name;
    const char *what;
    std::function<double(int scale)> run;
};

std::vector<Shape> &shapes();

// Adds a shape to the program's list; one static instance per shape file.
struct Register
{
    explicit Register(Shape shape) { shapes().push_back(std::move(shape)); }
};

// Loads the CoreFoundation stand-in the shapes of phone data need (once); false when it is
// missing.
bool coreFoundationLoaded();

// Seconds taken by `work()`.
template <typename F> double timed(F &&work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace growth
