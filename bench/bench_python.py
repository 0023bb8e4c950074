"""Throughput of corvane through its Python API.

Prints the configuration first (graph size, walk settings, thread count), then
  * ingestion: edges/s for the whole edge set fed in batches of NumPy arrays
    (with and without the exponential weights) and once from Python lists;
  * walks: walks/s and steps/s (a step is a walk entry after the first) for
    every bias and direction, a total number of walks per request, after one
    warm-up request; each figure is the mean of --trials timed requests.
The graph is generated with a fixed seed. Shrink everything with --quick.

    python bench/bench_python.py [--quick] [--edges N] [--walks N] [--walk-len L] ...
"""

import argparse
import os
import platform
import time

import numpy as np

from _corvane import Corvane

BIASES = ["Uniform", "Linear", "ExponentialIndex", "ExponentialWeight"]
DIRECTIONS = ["Forward_In_Time", "Backward_In_Time"]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000, help="node ids 0..N-1 (default 100000)")
    parser.add_argument("--edges", type=int, default=2_000_000, help="edges (default 2000000)")
    parser.add_argument("--timestamps", type=int, default=100_000, help="distinct times to draw from")
    parser.add_argument("--batches", type=int, default=10, help="ingestion batches (default 10)")
    parser.add_argument("--walks", type=int, default=200_000, help="walks per request (default 200000)")
    parser.add_argument("--walk-len", type=int, default=80, help="maximum walk length (default 80)")
    parser.add_argument("--trials", type=int, default=3, help="timed repetitions (default 3)")
    parser.add_argument("--undirected", action="store_true", help="undirected graph (default directed)")
    parser.add_argument("--seed", type=int, default=42, help="graph seed (default 42)")
    parser.add_argument("--quick", action="store_true",
                        help="small configuration: 20000 nodes, 200000 edges, 20000 walks, 1 trial")
    args = parser.parse_args()
    if args.quick:
        args.nodes, args.edges, args.timestamps, args.walks, args.trials = 20_000, 200_000, 20_000, 20_000, 1
    return args


def generate(args):
    """Streaming-like edges: batch b holds the b-th slice of time; sources skewed."""
    rng = np.random.default_rng(args.seed)
    weights = rng.pareto(2.0, args.nodes) + 1
    weights /= weights.sum()
    sources = rng.choice(args.nodes, args.edges, p=weights).astype(np.int32)
    targets = rng.integers(0, args.nodes, args.edges, dtype=np.int32)
    timestamps = np.sort(rng.integers(0, args.timestamps, args.edges)).astype(np.int64)
    # Shuffle inside each batch: ingestion sorts every batch itself.
    bounds = np.linspace(0, args.edges, args.batches + 1).astype(int)
    for low, high in zip(bounds, bounds[1:]):
        order = rng.permutation(high - low) + low
        sources[low:high], targets[low:high], timestamps[low:high] = \
            sources[order], targets[order], timestamps[order]
    return sources, targets, timestamps, bounds


def ingest(args, data, weights):
    sources, targets, timestamps, bounds = data
    walker = Corvane(is_directed=not args.undirected, enable_weight_computation=weights)
    start = time.perf_counter()
    for low, high in zip(bounds, bounds[1:]):
        walker.add_multiple_edges(sources[low:high], targets[low:high], timestamps[low:high])
    return walker, time.perf_counter() - start


def main():
    args = parse_args()
    threads = os.environ.get("OMP_NUM_THREADS", f"{os.cpu_count()} (os.cpu_count)")
    print(f"corvane Python API benchmark - {platform.python_implementation()} {platform.python_version()}, "
          f"NumPy {np.__version__}, threads: {threads}")
    print(f"graph: {args.nodes} node ids, {args.edges} edges, {args.timestamps} distinct times, "
          f"{'undirected' if args.undirected else 'directed'}, seed {args.seed}; "
          f"walks: {args.walks} per request, max length {args.walk_len}, {args.trials} trial(s)")

    start = time.perf_counter()
    data = generate(args)
    print(f"generated in {time.perf_counter() - start:.2f} s\n")

    print("ingestion (edges/s)")
    walker = None
    for weights in (False, True):
        rates = []
        for _ in range(args.trials):
            walker, seconds = ingest(args, data, weights)
            rates.append(args.edges / seconds)
            print(f"  weights {'on ' if weights else 'off'}  trial: {rates[-1]:>14,.0f}")
        print(f"  weights {'on ' if weights else 'off'}  average: {np.mean(rates):>12,.0f}  "
              f"({args.batches} batches, {walker.get_edge_count()} edges kept, "
              f"{walker.get_memory_used() / 2**20:.1f} MiB)")
    count = min(args.edges, 100_000)
    lists = [a[:count].tolist() for a in data[:3]]
    probe = Corvane(is_directed=not args.undirected)
    start = time.perf_counter()
    probe.add_multiple_edges(*lists)
    print(f"  Python lists ({count} edges, one batch): {count / (time.perf_counter() - start):,.0f}")

    print(f"\nwalks ({walker.get_node_count()} active nodes; walker with weights on)")
    print(f"  {'direction':<17} {'bias':<17} {'walks/s':>12} {'steps/s':>14} {'mean len':>9}")
    for direction in DIRECTIONS:
        for bias in BIASES:
            walker.get_random_walks_and_times(args.walk_len, bias, min(args.walks, 1000),
                                              walk_direction=direction)  # warm-up
            walk_rates, step_rates, lengths = [], [], []
            for _ in range(args.trials):
                start = time.perf_counter()
                _, _, lens = walker.get_random_walks_and_times(args.walk_len, bias, args.walks,
                                                               walk_direction=direction)
                seconds = time.perf_counter() - start
                walk_rates.append(len(lens) / seconds)
                step_rates.append(int(np.sum(lens[lens > 0] - 1)) / seconds)
                lengths.append(lens.mean())
            print(f"  {direction:<17} {bias:<17} {np.mean(walk_rates):>12,.0f} {np.mean(step_rates):>14,.0f} "
                  f"{np.mean(lengths):>9.2f}")
    per_node = max(1, args.walks // max(1, walker.get_node_count()))
    start = time.perf_counter()
    _, _, lens = walker.get_random_walks_and_times_for_all_nodes(args.walk_len, "Uniform", per_node)
    seconds = time.perf_counter() - start
    print(f"  all nodes, {per_node} per node, Uniform forward: {len(lens) / seconds:,.0f} walks/s, "
          f"{int(np.sum(lens[lens > 0] - 1)) / seconds:,.0f} steps/s")


if __name__ == "__main__":
    main()
