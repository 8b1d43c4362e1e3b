"""Writes a DAFoam optimisation log of a chosen size for benchmarks.

Every design evaluation prints a full primal solve (time steps with the initial residuals of
the flow fields and force coefficients) and an adjoint solve (Krylov residual lines), and the
optimiser prints its iteration table between evaluations, as IPOPT (some rows in its
restoration phase), SNOPT or SLSQP would.
For SLSQP the history file opt_SLSQP.txt is written beside the log.

    python generate_optimization_log.py IPOPT 200 /tmp/log_opt.txt
"""
import math
import os
import random
import sys

FIELDS = ("U0", "U1", "U2", "he", "p", "nuTilda")


def primal_solve(rng, run, steps):
    lines = [f"Running Primal Solver {run:03d}\n", "Solving the primal equations\n"]
    level = 1.0
    for step in range(1, steps + 1):
        level *= 0.93
        lines.append(f"Time = {step}\n")
        for field in FIELDS:
            lines.append(f"{field} initRes: {level * rng.uniform(0.5, 2.0):.3e} "
                         f"(Iters: {rng.randint(1, 9)})\n")
        lines.append(f"CD: {0.02 + 0.001 * rng.random():.8f}  CL: {0.5 + 0.01 * rng.random():.8f}\n")
        lines.append(f"ExecutionTime = {0.01 * step:.2f} s  ClockTime = {step // 50} s\n\n")
    lines.append(f"Function CD std {1e-6 * rng.uniform(0.5, 1.5):.4e} satisfied the prescribed "
                 "tolerance 1.0000e-05\n")
    return lines


def adjoint_solve(rng, steps):
    lines = ["Solving the adjoint linear equation using the GMRES solver\n"]
    for step in range(steps):
        lines.append(f"  {step} Main KSP Residual norm = {10 ** (-8 * step / steps) * rng.uniform(0.9, 1.1):.12e}"
                     f" ratio {rng.random():.4f}\n")
    lines.append("Total iterations done in the adjoint solve\n\n")
    return lines


def result_blocks(objective):
    return [f"Objectives\n{{'CD': array([{objective:.10e}]), 'CL': array([0.5])}}\n",
            f"Nonlinear constraints\n{{'thickness': array([{1.0 + objective:.6f}]), "
            "'volume': array([1.0])}\n"]


TABLE_HEADERS = {
    "IPOPT": "iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n",
    "SNOPT": "   Itns Major Minor    Step   nCon Feasible  Optimal  MeritFunction     nS  Penalty\n",
}


def table_row(optimizer, iteration, objective, rng):
    if optimizer == "IPOPT":
        # Three iterations in every seventeen fall into the restoration phase, which IPOPT
        # marks with an "r" after the iteration number.
        mark = "r" if iteration % 17 in (5, 6, 7) else " "
        return (f"{iteration:4d}{mark} {objective:.7e} {rng.random() * 1e-2:.2e} "
                f"{rng.random() * 1e-1:.2e}  -1.0 {rng.random():.2e}    -  1.00e+00 1.00e+00h  1\n")
    return (f"{iteration * 3 + 1:7d} {iteration:5d} {rng.randint(1, 9):5d} {rng.random():.1E} "
            f"{iteration + 2:6d} {rng.random() * 1e-3:8.1E} {rng.random() * 1e-2:8.1E} "
            f"{objective:14.7E}      4  1.0E+00\n")


def optimiser_lines(optimizer, iteration, objective, rng):
    """What the optimiser prints after one design evaluation; its table header every ten."""
    if optimizer == "SLSQP":
        return [f"pyOptSparse_SLSQP iteration {iteration} objective {objective:.10e}\n"]
    header = [TABLE_HEADERS[optimizer]] if iteration % 10 == 0 else []
    return header + [table_row(optimizer, iteration, objective, rng)]


def write_log(optimizer, megabytes, path, seed=5):
    rng = random.Random(seed)
    target = int(megabytes * 1024 * 1024)
    written = 0
    history = []
    with open(path, "w", encoding="utf-8") as out:
        header = ["DAFoam optimisation run\n"]
        if optimizer == "SLSQP":
            header.append("Optimization Problem -- pyOptSparse_SLSQP|0\n")
        header.extend(result_blocks(0.025))
        for text in header:
            written += out.write(text)
        iteration = 0
        while written < target:
            objective = 0.02 + 0.005 * math.exp(-iteration / 20)
            chunk = primal_solve(rng, iteration + 1, 150)
            chunk += adjoint_solve(rng, 80)
            chunk += optimiser_lines(optimizer, iteration, objective, rng)
            chunk += result_blocks(objective)
            history.append((iteration, objective))
            written += out.write("".join(chunk))
            iteration += 1
        exit_lines = {
            "IPOPT": "\nNumber of Iterations....: {n}\n\nEXIT: Optimal Solution Found.\n",
            "SNOPT": "\n SNOPTC EXIT   0 -- finished successfully\n SNOPTC INFO   1 -- optimality "
                     "conditions satisfied\n",
            "SLSQP": "\nOptimization terminated successfully    (Exit mode 0)\nEXIT: 0\n",
        }
        out.write(exit_lines[optimizer].format(n=iteration))
    if optimizer == "SLSQP":
        with open(os.path.join(os.path.dirname(path), "opt_SLSQP.txt"), "w") as out:
            for iteration, objective in history:
                mantissa, exponent = f"{objective:.7E}".split("E")
                out.write(f" ITER = {iteration:4d} OBJ = {mantissa}D{exponent}\n")


if __name__ == "__main__":
    write_log(sys.argv[1], float(sys.argv[2]), sys.argv[3])
