#pragma once

namespace vnt {

// An exponential moving average of one float.
class averager {
public:
    explicit averager(float initial) : m_average(initial) {}

    void push(float x) { m_average = m_average + (x - m_average) * 0.1f; }
    float calc_average() const { return m_average; }

private:
    float m_average;
};

} // namespace vnt
