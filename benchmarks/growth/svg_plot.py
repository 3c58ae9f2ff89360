"""A small line chart written as SVG: linear or logarithmic axes with ticks and a grid, one
polyline with markers per series, and a legend. The standard library has no plotting, and the
figures need no more than this."""

import math
from dataclasses import dataclass, field
from xml.sax.saxutils import escape

COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2"]
FONT = "font-family='DejaVu Sans, Arial, sans-serif'"


def short_number(value):
    """1, 20, 1.5k, 100k, 2M: tick labels that stay short."""
    for limit, suffix in ((1e6, "M"), (1e3, "k")):
        if abs(value) >= limit:
            return f"{value / limit:g}{suffix}"
    return f"{value:g}"


@dataclass
class Axis:
    label: str
    log: bool = False

    def scale(self, value):
        return math.log10(value) if self.log else value

    def limits(self, values):
        """The axis's range: whole 1-2-5 steps around the values; a linear axis of positive
        values starts at 0."""
        low, high = min(values), max(values)
        if self.log:
            return _nice_below(low), _nice_above(high)
        low = min(low, 0.0)
        step = _linear_step(low, high)
        return math.floor(low / step) * step, math.ceil(high / step) * step or step

    def ticks(self, low, high):
        """(labelled ticks, grid-only ticks) between `low` and `high`."""
        if not self.log:
            step = _linear_step(low, high)
            count = int(round((high - low) / step))
            return [low + i * step for i in range(count + 1)], []
        decades = range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
        candidates = [m * 10.0**d for d in decades for m in range(1, 10)]
        inside = [v for v in candidates if low * 0.999 <= v <= high * 1.001]
        few_decades = math.log10(high / low) <= 2.01
        labelled = [v for v in inside if _mantissa(v) in ((1, 2, 5) if few_decades else (1,))]
        return labelled, [v for v in inside if v not in labelled]


def _mantissa(value):
    return round(value / 10.0 ** math.floor(math.log10(value) + 1e-9))


def _nice_below(value):
    decade = 10.0 ** math.floor(math.log10(value))
    return max(m * decade for m in (1, 2, 5) if m * decade <= value * 1.0001)


def _nice_above(value):
    decade = 10.0 ** math.floor(math.log10(value))
    return min(m * decade for m in (1, 2, 5, 10) if m * decade >= value * 0.9999)


def _linear_step(low, high):
    rough = (high - low) / 6 or 1.0
    decade = 10.0 ** math.floor(math.log10(rough))
    return min(m * decade for m in (1, 2, 5, 10) if m * decade >= rough)


@dataclass
class Series:
    name: str
    points: list  # (x, y) pairs
    dashed: bool = False


@dataclass
class Chart:
    title: str
    x: Axis
    y: Axis
    width: int = 720
    height: int = 440  # without the legend, which goes below
    series: list = field(default_factory=list)

    # Margins around the plotting area: left for the y ticks and label, bottom for the x's.
    LEFT, RIGHT, TOP, BOTTOM = 78, 24, 44, 56

    def add(self, name, points, dashed=False):
        # A logarithmic axis has no place for zero or less.
        points = [(x, y) for x, y in points
                  if (x > 0 or not self.x.log) and (y > 0 or not self.y.log)]
        if points:
            self.series.append(Series(name, sorted(points), dashed))

    def svg(self):
        if not self.series:
            return self._frame(["<text x='50%' y='50%' text-anchor='middle'>no data</text>"])
        xs = [x for s in self.series for x, _ in s.points]
        ys = [y for s in self.series for _, y in s.points]
        x_range, y_range = self.x.limits(xs), self.y.limits(ys)
        plot_w = self.width - self.LEFT - self.RIGHT
        plot_h = self.height - self.TOP - self.BOTTOM

        def to_x(value):
            low, high = (self.x.scale(v) for v in x_range)
            return self.LEFT + (self.x.scale(value) - low) / (high - low) * plot_w

        def to_y(value):
            low, high = (self.y.scale(v) for v in y_range)
            return self.TOP + plot_h - (self.y.scale(value) - low) / (high - low) * plot_h

        parts = self._grid(x_range, y_range, to_x, to_y)
        for index, s in enumerate(self.series):
            colour = COLOURS[index % len(COLOURS)]
            dash = " stroke-dasharray='6 4'" if s.dashed else ""
            path = " ".join(f"{to_x(x):.1f},{to_y(y):.1f}" for x, y in s.points)
            parts.append(f"<polyline points='{path}' fill='none' stroke='{colour}' "
                         f"stroke-width='2'{dash}/>")
            parts += [f"<circle cx='{to_x(x):.1f}' cy='{to_y(y):.1f}' r='3' fill='{colour}'/>"
                      for x, y in s.points]
        parts += self._legend()
        return self._frame(parts)

    def _grid(self, x_range, y_range, to_x, to_y):
        left, right = self.LEFT, self.width - self.RIGHT
        top, bottom = self.TOP, self.height - self.BOTTOM
        parts = []
        labelled, minor = self.x.ticks(*x_range)
        for value in minor:
            parts.append(_line(to_x(value), top, to_x(value), bottom, "#eeeeee"))
        for value in labelled:
            parts.append(_line(to_x(value), top, to_x(value), bottom, "#cccccc"))
            parts.append(_text(to_x(value), bottom + 18, short_number(value), "middle"))
        labelled, minor = self.y.ticks(*y_range)
        for value in minor:
            parts.append(_line(left, to_y(value), right, to_y(value), "#eeeeee"))
        for value in labelled:
            parts.append(_line(left, to_y(value), right, to_y(value), "#cccccc"))
            parts.append(_text(left - 6, to_y(value) + 4, short_number(value), "end"))
        parts.append(f"<rect x='{left}' y='{top}' width='{right - left}' "
                     f"height='{bottom - top}' fill='none' stroke='#333333'/>")
        parts.append(_text((left + right) / 2, self.height - 14, self.x.label, "middle"))
        parts.append(f"<text transform='translate(18 {(top + bottom) / 2}) rotate(-90)' "
                     f"text-anchor='middle' font-size='13' {FONT}>{escape(self.y.label)}</text>")
        parts.append(f"<text x='{self.width / 2}' y='24' text-anchor='middle' font-size='15' "
                     f"font-weight='bold' {FONT}>{escape(self.title)}</text>")
        return parts

    def _legend(self):
        # Under the x axis's label, a line a series, where it never hides a curve.
        parts = []
        for index, s in enumerate(self.series):
            colour = COLOURS[index % len(COLOURS)]
            row = self.height + 12 + 18 * index
            dash = " stroke-dasharray='6 4'" if s.dashed else ""
            parts.append(f"<line x1='{self.LEFT}' y1='{row - 4}' x2='{self.LEFT + 24}' "
                         f"y2='{row - 4}' stroke='{colour}' stroke-width='2'{dash}/>")
            parts.append(_text(self.LEFT + 30, row, s.name, "start"))
        return parts

    def _frame(self, parts):
        height = self.height + 8 + 18 * len(self.series)
        return (f"<svg xmlns='http://www.w3.org/2000/svg' width='{self.width}' "
                f"height='{height}' viewBox='0 0 {self.width} {height}'>\n"
                f"<rect width='100%' height='100%' fill='white'/>\n"
                + "\n".join(parts) + "\n</svg>\n")


def _line(x1, y1, x2, y2, colour):
    return (f"<line x1='{x1:.1f}' y1='{y1:.1f}' x2='{x2:.1f}' y2='{y2:.1f}' "
            f"stroke='{colour}'/>")


def _text(x, y, text, anchor):
    return (f"<text x='{x:.1f}' y='{y:.1f}' text-anchor='{anchor}' font-size='12' {FONT}>"
            f"{escape(text)}</text>")
