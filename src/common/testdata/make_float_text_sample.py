"""Writes float_text_sample.tsv: ASCII texts and what the host's float() makes of them.

Each line holds a text, a tab, and either the 16 hexadecimal digits of the resulting double's
bit pattern (big-endian) or "ValueError". In the text, printable ASCII stands as it is, a
backslash as two, every other byte as \\xNN. The float-text fuzz target checks the library's
reader against every line before it starts.

    python3 make_float_text_sample.py [output]
"""
import os
import random
import struct
import sys

WHITE = " \t\n\v\f\r"
DIGITS = "0123456789"

# Texts chosen by hand: the grammar's edges, rounding and range limits.
CHOSEN = [
    "", " ", "+", "-", ".", "+.", "e5", ".e5", "1e", "1e+", "1e-", "1.e5", ".5", "5.", "-.5e-3",
    "1_000", "1__000", "_1", "1_", "1_.5", "1._5", "1.5_", "1e_5", "1e5_", "1_e5", "1e1_0",
    "0_0.0_0e0_0", "0x10", "0X1p3", "1d5", "1f", "1.5.5", "--1", "+-1", "1e5e5", "1 2", " 1 ",
    "\t\n\v\f\r1.5\r\n", "\x1c1", "1\x1f", "1\x00", "\x001", "inf", "-Infinity", "iNfInItY",
    "infinit", "infinityy", "infs", "+inf", "- inf", "nan", "-NaN", "+nAn", "nan(1)", "nans",
    "in", "na", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791.9999999999",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "4.9e-324", "5e-324", "1e-400",
    "-1e-400", "1e400", "-1e400", "1e99999999999999999999", "0e99999999999999999999",
    "0." + "0" * 400 + "1e400", "9007199254740993", "9007199254740993.0000000000000000001",
    "9007199254740995", "0.1", "0.30000000000000004", "1" * 800, "0." + "9" * 800,
    "2.2250738585072011e-308", "2.2250738585072012e-308", "-0", "-0.0", "+0e-5", "00000.0000",
]


def digitpart(rng):
    n = rng.choice([1, 1, 2, 3, 5, 17, 25, 40])
    text = "".join(rng.choice(DIGITS) for _ in range(n))
    if rng.random() < 0.2 and n > 1:
        at = rng.randrange(1, n)
        text = text[:at] + "_" + text[at:]
    return text


def word(rng, text):
    return "".join(c.upper() if rng.random() < 0.5 else c for c in text)


def grammatical(rng):
    """A text from float()'s grammar: signs, numbers, exponents, words, white space."""
    sign = rng.choice(["", "", "+", "-"])
    kind = rng.random()
    if kind < 0.15:
        body = word(rng, rng.choice(["inf", "infinity", "nan"]))
    else:
        shape = rng.randrange(3)
        if shape == 0:
            body = digitpart(rng)
        elif shape == 1:
            body = digitpart(rng) + "." + (digitpart(rng) if rng.random() < 0.7 else "")
        else:
            body = "." + digitpart(rng)
        if rng.random() < 0.5:
            exponent = str(rng.choice([rng.randrange(30), rng.randrange(400), rng.randrange(10**6)]))
            body += rng.choice("eE") + rng.choice(["", "+", "-"]) + exponent
    pad = lambda: "".join(rng.choice(WHITE) for _ in range(rng.choice([0, 0, 0, 1, 2])))
    return pad() + sign + body + pad()


def mutated(rng, text):
    """`text` with one to three characters inserted, removed or replaced by any ASCII byte."""
    chars = list(text)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(3)
        at = rng.randint(0, len(chars))
        c = chr(rng.choice([rng.randrange(128), ord(rng.choice("+-._eE0 \t"))]))
        if op == 0 or not chars:
            chars.insert(at, c)
        elif op == 1:
            del chars[min(at, len(chars) - 1)]
        else:
            chars[min(at, len(chars) - 1)] = c
    return "".join(chars)


def escaped(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif " " <= c <= "~":
            out.append(c)
        else:
            out.append(f"\\x{ord(c):02x}")
    return "".join(out)


def outcome(text):
    try:
        return struct.pack(">d", float(text)).hex()
    except ValueError:
        return "ValueError"


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "float_text_sample.tsv")
    rng = random.Random(19)
    texts = list(CHOSEN)
    for _ in range(2500):
        text = grammatical(rng)
        texts.append(text if rng.random() < 0.6 else mutated(rng, text))
    seen = set()
    with open(output, "w", encoding="ascii", newline="\n") as out:
        for text in texts:
            if text in seen:
                continue
            seen.add(text)
            out.write(f"{escaped(text)}\t{outcome(text)}\n")


if __name__ == "__main__":
    main()
