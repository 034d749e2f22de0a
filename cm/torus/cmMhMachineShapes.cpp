// The box shapes of the scheduling machine: the shapes of every number of base partitions, the
// rotations of a shape that fit the machine, and the order in which the scheduler tries them.

#include <algorithm>
#include <cstdint>

#include "cm/sched/Scheduler.h"
#include "cm/torus/cmMhMachine.h"
#include "log/dprintf.h"

namespace {

std::unique_ptr<Size3D> shapeOf(int x, int y, int z) {
    auto s = std::make_unique<Size3D>();
    s->x = x;
    s->y = y;
    s->z = z;
    return s;
}

}  // namespace

int shape_compare_rot_pref::score(const Size3D& s) const {
    // Made in 64 bits and cut to 32, as 32-bit arithmetic that wraps would give it.
    const int64_t x = s.x, y = s.y, z = s.z;
    int64_t v = (y + z) * 1000 + 999 - x * y * z;
    if (s.y == machine_->_size.y) v += 10000000;
    if (s.z == machine_->_size.z) v += 10000000;
    if (s.y == 1) v += 1000000;
    if (s.z == 1) v += 1000000;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

void cmMhMachine::computeSizeToShapes() {
    const int n = _size.x * _size.y * _size.z;
    if (static_cast<int>(sizeToShapes.size()) != n + 1) return;
    int sizes[3] = {_size.x, _size.y, _size.z};
    std::sort(sizes, sizes + 3);
    for (int i = 1; i <= sizes[0]; ++i)
        for (int j = i; j <= sizes[1]; ++j)
            for (int k = j; k <= sizes[2]; ++k)
                sizeToShapes[static_cast<size_t>(i * j * k)].push_back(shapeOf(i, j, k));
    // A size that no box has takes the boxes of the next larger size.
    for (int v = n - 1; v >= 0; --v) {
        ShapeList& list = sizeToShapes[static_cast<size_t>(v)];
        if (!list.empty()) continue;
        for (const auto& s : sizeToShapes[static_cast<size_t>(v) + 1]) list.push_back(shapeOf(s->x, s->y, s->z));
    }
}

void cmMhMachine::sortShapesByRotationPreference(ShapeList& shapes) {
    const shape_compare_rot_pref before(this);
    std::sort(shapes.begin(), shapes.end(),
              [&before](const std::unique_ptr<Size3D>& a, const std::unique_ptr<Size3D>& b) { return before(*a, *b); });
}

void cmMhMachine::addValidRotationsOf(const Size3D& shape, ShapeList& list) {
    const int d[3] = {shape.x, shape.y, shape.z};
    string reason;
    int tried[6][3];
    for (int r = 0; r < 6; ++r) {
        const int a = r / 2;
        const int u = d[a], v = d[(a + 1 + r % 2) % 3], w = d[(a + 1 + (r + 1) % 2) % 3];
        int* t = tried[r];
        t[0] = u;
        t[1] = v;
        t[2] = w;
        // A rotation that an earlier one of the same call equals was added or reported already.
        bool repeated =
            std::any_of(tried, tried + r, [&](const int* o) { return o[0] == u && o[1] == v && o[2] == w; });
        repeated = repeated || std::any_of(list.begin(), list.end(), [&](const std::unique_ptr<Size3D>& s) {
                       return s->x == u && s->y == v && s->z == w;
                   });
        if (repeated) continue;
        if (u <= _size.x && v <= _size.y && w <= _size.z) {
            list.push_back(shapeOf(u, v, w));
            continue;
        }
        string sentence;
        dprintfToBuf(sentence, D_ERROR, "shape %dx%dx%d does not fit machine %dx%dx%d.\n", u, v, w, _size.x, _size.y,
                     _size.z);
        reason += sentence;
        dprintfx(D_FULLDEBUG, "MH: addValidRotationsOf: %s", reason.c_str());
        SchedulingReasons::add(reason);
    }
}
