"""The four picker classes: empty ranges, argument conversion and the distributions.

Each pick draws its own number; the seeds of those numbers come from a fixed
sequence here (the module's private seed hook), so every test is repeatable.
Every distribution is checked with many draws against the exact probabilities,
each bin within 4 standard errors
(sigma = sqrt(p (1 - p) / n)), and each test asserts that its band is narrow
enough to tell the rule from the uniform one.
"""

import math

import numpy as np
import pytest

import _corvane
from conftest import assert_distribution, linear_weights

DRAWS = 6000


@pytest.fixture(autouse=True)
def fixed_seed_source():
    _corvane._set_seed_source_for_tests(20261215)
    yield
    _corvane._set_seed_source_for_tests(0)


def index_picker(name):
    return getattr(_corvane, name)()


def histogram(pick, low, high, draws=DRAWS):
    counts = np.zeros(high - low, dtype=np.int64)
    for _ in range(draws):
        index = pick()
        assert low <= index < high, index
        counts[index - low] += 1
    return counts


def exponential_weights(n, prioritize_end):
    w = np.array([math.exp(k + 1) - math.exp(k) for k in range(n)]) / math.expm1(n)
    return w if prioritize_end else w[::-1]


DISTRIBUTIONS = [
    ("LinearRandomPicker", 0, 10, True, linear_weights(10, True)),
    ("LinearRandomPicker", 0, 10, False, linear_weights(10, False)),
    ("ExponentialIndexRandomPicker", 3, 8, True, exponential_weights(5, True)),
    ("ExponentialIndexRandomPicker", 3, 8, False, exponential_weights(5, False)),
    ("UniformRandomPicker", -5, 5, True, np.full(10, 0.1)),
    ("UniformRandomPicker", 0, 6, False, np.full(6, 1 / 6)),
]


@pytest.mark.parametrize("name, start, end, prioritize_end, expected", DISTRIBUTIONS,
                         ids=[f"{d[0]}-{d[1]}-{d[2]}-{d[3]}" for d in DISTRIBUTIONS])
def test_index_picker_distributions(name, start, end, prioritize_end, expected):
    picker = index_picker(name)
    counts = histogram(lambda: picker.pick_random(start, end, prioritize_end), start, end)
    if name != "UniformRandomPicker":
        # The band around the most and least favoured bins excludes the uniform value.
        n = end - start
        for p in (expected.min(), expected.max()):
            assert 4 * math.sqrt(p * (1 - p) / DRAWS) < abs(p - 1 / n)
    assert_distribution(counts, expected)


@pytest.mark.parametrize("name", ["LinearRandomPicker", "ExponentialIndexRandomPicker"])
def test_prioritize_end_defaults_to_true(name):
    picker = index_picker(name)
    expected = (linear_weights if name == "LinearRandomPicker" else exponential_weights)(4, True)
    assert_distribution(histogram(lambda: picker.pick_random(0, 4), 0, 4), expected)


def test_weight_based_picker_returns_absolute_positions():
    picker = _corvane.WeightBasedRandomPicker()
    weights = [0.2, 0.5, 1.0]
    counts = histogram(lambda: picker.pick_random(weights, 1, 3), 0, 3)
    assert counts[0] == 0
    assert_distribution(counts[1:], [0.3 / 0.8, 0.5 / 0.8])
    full = histogram(lambda: picker.pick_random([0.1, 0.5, 1.0], 0, 3), 0, 3)
    assert_distribution(full, [0.1, 0.4, 0.5])


EMPTY_INDEX_RANGES = [(3, 3), (5, 2), (0, 0), (-1, -4)]


@pytest.mark.parametrize("name", ["LinearRandomPicker", "ExponentialIndexRandomPicker", "UniformRandomPicker"])
@pytest.mark.parametrize("start, end", EMPTY_INDEX_RANGES)
@pytest.mark.parametrize("prioritize_end", [True, False])
def test_index_pickers_return_minus_one_for_empty_ranges(name, start, end, prioritize_end):
    assert index_picker(name).pick_random(start, end, prioritize_end) == -1


EMPTY_WEIGHT_RANGES = [
    ([0.1, 0.5, 1.0], 2, 1),   # start after end
    ([0.1, 0.5, 1.0], 1, 1),   # empty
    ([0.1, 0.5, 1.0], 0, 4),   # end beyond the weights
    ([], 0, 0),                # no weights at all
    ([0.1, 0.5, 1.0], -1, 2),  # a negative bound widens to a huge position
    ([0.8, 0.5, 0.2], 1, 3),   # the base above the last weight
]


@pytest.mark.parametrize("weights, start, end", EMPTY_WEIGHT_RANGES)
def test_weight_based_picker_returns_minus_one_without_candidates(weights, start, end):
    assert _corvane.WeightBasedRandomPicker().pick_random(weights, start, end) == -1


def test_one_candidate_ranges():
    for name in ("LinearRandomPicker", "ExponentialIndexRandomPicker", "UniformRandomPicker"):
        picker = index_picker(name)
        assert {picker.pick_random(7, 8, flag) for flag in (True, False) for _ in range(50)} == {7}


@pytest.mark.parametrize("weights", [(0.1, 0.5, 1.0), (w for w in [0.1, 0.5, 1.0]), [0, 1, 2], np.array([0.1, 0.5, 1.0])],
                         ids=["tuple", "generator", "ints", "ndarray"])
def test_weights_accept_sequences_and_iterables(weights):
    assert _corvane.WeightBasedRandomPicker().pick_random(weights, 0, 3) in (0, 1, 2)


@pytest.mark.parametrize("call", [
    lambda: _corvane.WeightBasedRandomPicker().pick_random("0.1", 0, 1),
    lambda: _corvane.WeightBasedRandomPicker().pick_random([0.1, "x"], 0, 2),
    lambda: _corvane.UniformRandomPicker().pick_random(0.5, 3),
    lambda: _corvane.LinearRandomPicker().pick_random(0, 2**31),
    lambda: _corvane.LinearRandomPicker(use_gpu="yes"),
], ids=["str weights", "str element", "float start", "end beyond int32", "str flag"])
def test_unconvertible_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_use_gpu_accepts_none_and_numpy_bools():
    assert _corvane.LinearRandomPicker(use_gpu=None).pick_random(0, 1) == 0
    assert _corvane.UniformRandomPicker(np.bool_(False)).pick_random(2, 3) == 2
