"""CIE 1976 colour difference (ΔE*ab) between two sRGB colours, D65 white, worked out from its
definition in Python, apart from huemark's own code, in the arithmetic the caller picks: Decimal
at high precision for the table of colour pairs, float for checking whole listings quickly.

The definition is the compare view's: channels made linear by the sRGB curve, XYZ by the
4-digit sRGB matrix, divided by the D65 white (0.95047, 1, 1.08883), CIELAB's f with its linear
part below (6/29)^3, and the straight-line distance between the two Lab points."""


def _linear(c, number):
    v = number(c) / number(255)
    if v <= number("0.04045"):
        return v / number("12.92")
    return ((v + number("0.055")) / number("1.055")) ** number("2.4")


def _f(t, number):
    if t > number(216) / number(24389):
        return t ** (number(1) / number(3))
    return number(841) / number(108) * t + number(4) / number(29)


def lab(rgb, number=float):
    """(L*, a*, b*) of an sRGB colour [r, g, b], channels 0 to 255."""
    r, g, b = (_linear(c, number) for c in rgb)
    x = (number("0.4124") * r + number("0.3576") * g + number("0.1805") * b) / number("0.95047")
    y = number("0.2126") * r + number("0.7152") * g + number("0.0722") * b
    z = (number("0.0193") * r + number("0.1192") * g + number("0.9505") * b) / number("1.08883")
    fx, fy, fz = _f(x, number), _f(y, number), _f(z, number)
    return (number(116) * fy - number(16), number(500) * (fx - fy), number(200) * (fy - fz))


def delta_e(before, after, number=float):
    """ΔE*ab between two sRGB colours given as [r, g, b]."""
    squares = sum((p - q) ** 2 for p, q in zip(lab(before, number), lab(after, number)))
    return squares ** number("0.5")
