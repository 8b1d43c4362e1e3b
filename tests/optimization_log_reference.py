"""A plain-Python analysis of optimisation logs with the host's re module.

It is written step by step from the description of BaseSkill.parse_optimization_log and
serves as the oracle of the differential tests and as the baseline of the benchmark.
"""
import math
import os
import re

# A number token as the table rows, the tolerance line and the block entries capture it: the
# whole run (no shorter run may follow it), not running straight into nan or inf, so that a
# diverged value ("-nan", "-inf") is no number and its line no match.
NUMBER = r"[\d.eE+\-]+(?![\d.eE+\-]|[nN][aA][nN]|[iI][nN][fF])"
# The same rule written with a group of its own: a number token, taken whole (an atomic group written as a look-ahead and a back
# reference), that runs straight into nan or inf ("-nan", "-inf") is no number token.
MENDED_NUMBER = r"(?=([\d.eE+\-]+))\1(?![nN][aA][nN]|[iI][nN][fF])"
FLOW_FIELDS = ("U0", "U1", "U2", "he", "p", "nuTilda")


def scan(log_file):
    with open(log_file, "r", encoding="utf-8", errors="ignore") as f:
        content = f.read()
    has_nan_inf = re.search(r"\b(nan|inf)\b", content, re.IGNORECASE) is not None
    if re.search(r"iter\s+objective\s+inf_pr\s+inf_du", content):
        optimizer = "IPOPT"
    elif re.search(r"Itns\s+Major\s+Minor\s+Step", content):
        optimizer = "SNOPT"
    elif "pyOptSparse_SLSQP" in content:
        optimizer = "SLSQP"
    else:
        optimizer = "unknown"
    exit_status = None
    exit_match = re.search(r"EXIT:\s*(.+)", content)
    if exit_match:
        exit_status = exit_match.group(1).strip()
    if exit_status is None:
        snopt_exit = re.search(r"SNOPTC EXIT\s+\d+\s+--\s*(.+)", content)
        if snopt_exit:
            exit_match = snopt_exit
            exit_status = snopt_exit.group(1).strip()
    opt_iters = []
    if optimizer == "IPOPT":
        # An "r" right after the iteration number marks a row of the restoration phase.
        pattern = rf"^\s*(\d+)r?\s+({NUMBER})\s+({NUMBER})\s+({NUMBER})"
        for m in re.finditer(pattern, content, re.MULTILINE):
            opt_iters.append((int(m.group(1)), float(m.group(2)), float(m.group(3)),
                              float(m.group(4))))
    elif optimizer == "SNOPT":
        pattern = (rf"^\s+\d+\s+(\d+)\s+\d+\s+{NUMBER}\s+\d+\s+({NUMBER})\s+({NUMBER})"
                   rf"\s+({NUMBER})")
        for m in re.finditer(pattern, content, re.MULTILINE):
            opt_iters.append((int(m.group(1)), float(m.group(4)), float(m.group(2)),
                              float(m.group(3))))
    elif optimizer == "SLSQP":
        slsqp_log = os.path.join(os.path.dirname(log_file), "opt_SLSQP.txt")
        if os.path.isfile(slsqp_log):
            with open(slsqp_log, "r", encoding="utf-8", errors="ignore") as f:
                slsqp_content = f.read()
            pattern = r"ITER\s*=\s*(\d+)\s+OBJ\s*=\s*([+\-]?\d+(?:\.\d*)?[dDeE][+\-]?\d+)"
            for m in re.finditer(pattern, slsqp_content):
                value = m.group(2).replace("D", "E").replace("d", "e")
                opt_iters.append((int(m.group(1)), float(value), None, None))
    return content, has_nan_inf, optimizer, exit_status, exit_match, opt_iters


def _last_block(pattern, content):
    blocks = re.findall(pattern, content)
    values = {}
    if blocks:
        entry = rf"'([^']+)':\s*array\(\[({NUMBER})\]\)"
        for name, value in re.findall(entry, blocks[-1]):
            values[name] = float(value)
    return values


def parse_optimization_log(log_file):
    content, has_nan_inf, optimizer, exit_status, exit_match, opt_iters = scan(log_file)

    baseline = None
    if optimizer == "SLSQP":
        block = re.search(r"pyOptSparse_SLSQP\|0.*?Objectives\s*\n(\{[^}]+\})", content,
                          re.DOTALL)
        if block:
            entry = re.search(rf"'[^']+':\s*array\(\[({NUMBER})\]\)", block.group(1))
            if entry:
                baseline = float(entry.group(1))

    objective_initial = opt_iters[0][1] if opt_iters else None
    objective_final = opt_iters[-1][1] if opt_iters else None
    reduction = None
    if objective_initial is not None and objective_initial != 0.0 and objective_final is not None:
        reduction = 100.0 * (objective_initial - objective_final) / abs(objective_initial)
    final_feasibility = opt_iters[-1][2] if opt_iters else None
    final_optimality = opt_iters[-1][3] if opt_iters else None

    tol_matches = list(re.finditer(
        rf"Function \S+ std ({NUMBER}) satisfied the prescribed tolerance ({NUMBER})", content))
    last_tol_val = last_tol_thr = None
    if tol_matches:
        last_tol_val = float(tol_matches[-1].group(1))
        last_tol_thr = float(tol_matches[-1].group(2))

    before_exit = content[:exit_match.start()] if exit_match else content
    markers = list(re.finditer(r"Running Primal Solver\s+\d+", before_exit))
    last_primal = before_exit[markers[-1].start():] if markers else before_exit
    last_primal_converged = "satisfied the prescribed tolerance" in last_primal

    flow = {}
    for field in FLOW_FIELDS:
        pattern = "^" + field + rf"\s+initRes:\s*{MENDED_NUMBER}"
        values = [float(v) for v in re.findall(pattern, last_primal, re.MULTILINE)]
        flow[field] = -math.log10(values[-1]) if values and values[-1] > 0.0 else None

    blocks, current = [], []
    for line in before_exit.splitlines():
        if "KSP Residual norm " in line:
            tokens = line.split()
            if len(tokens) >= 7:
                try:
                    current.append(float(tokens[6]))
                except ValueError:
                    pass
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    adjoint = blocks[-1] if blocks else []
    adjoint_drop = None
    if adjoint and adjoint[0] > 0.0 and adjoint[-1] > 0.0:
        quotient = adjoint[0] / adjoint[-1]
        adjoint_drop = math.log10(quotient) if quotient != 0.0 else None

    final_obj = _last_block(r"Objectives\s*\n(\{[^}]+\})", content)
    final_con = _last_block(r"Nonlinear constraints\s*\n(\{[^}]+\})", content)

    if optimizer == "SLSQP" and baseline is not None and final_obj:
        objective_initial = baseline
        objective_final = next(iter(final_obj.values()))
        if baseline != 0.0:
            reduction = 100.0 * (baseline - objective_final) / abs(baseline)

    return {
        "optimizer": optimizer,
        "exit_status": exit_status,
        "has_nan_inf": has_nan_inf,
        "opt_iters": opt_iters,
        "objective_initial": objective_initial,
        "objective_final": objective_final,
        "objective_reduction_pct": reduction,
        "final_feasibility": final_feasibility,
        "final_optimality": final_optimality,
        "last_primal_converged": last_primal_converged,
        "last_tol_val": last_tol_val,
        "last_tol_thr": last_tol_thr,
        "flow_residual_drop_orders": flow,
        "adjoint_residual_drop_orders": adjoint_drop,
        "final_obj": final_obj,
        "final_con": final_con,
    }
