/* Solves the Hock-Schittkowski problem 71 with IPOPT and prints, around IPOPT's own console
 * output, the lines a DAFoam optimisation prints: a primal solve for every objective
 * evaluation and an adjoint solve for every gradient. After the solve it prints the final
 * objective and constraint blocks as pyOptSparse does.
 *
 * The iterates that IPOPT reports to the intermediate callback are written to the file named
 * by the first argument, one line "iter obj inf_pr inf_du" per iteration with full
 * precision, and IPOPT's own output alone is copied to the file named by the second, so that
 * a test can compare both with what the log analysis reads back. */
#include <IpStdCInterface.h>
#include <math.h>
#include <stdio.h>

static int primal_runs = 0;
static FILE* iterates = NULL;

static Bool eval_f(Index n, Number* x, Bool new_x, Number* obj_value, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)user_data;
  *obj_value = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
  ++primal_runs;
  printf("Running Primal Solver %03d\n", primal_runs);
  /* The residuals fall with every solve; the last one reports convergence. */
  for (int step = 0; step < 3; ++step) {
    printf("Time = %d\n", step + 1);
    printf("U0 initRes: %.6e\n", pow(10.0, -(step + 1)) / primal_runs);
    printf("U1 initRes: %.6e\n", pow(10.0, -(step + 2)) / primal_runs);
    printf("p initRes: %.6e\n", pow(10.0, -(step + 3)));
    printf("nuTilda initRes: %.6e\n", 2.0 * pow(10.0, -(step + 2)));
  }
  printf("Function CD std %.4e satisfied the prescribed tolerance 1.0000e-04\n",
         1e-5 / primal_runs);
  return TRUE;
}

static Bool eval_grad_f(Index n, Number* x, Bool new_x, Number* grad_f, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)user_data;
  grad_f[0] = x[0] * x[3] + x[3] * (x[0] + x[1] + x[2]);
  grad_f[1] = x[0] * x[3];
  grad_f[2] = x[0] * x[3] + 1;
  grad_f[3] = x[0] * (x[0] + x[1] + x[2]);
  printf("Solving adjoint equations\n");
  for (int step = 0; step <= 6; ++step) {
    printf("  %d Main KSP Residual norm = %.12e\n", step, pow(10.0, -step));
  }
  printf("Adjoint done\n");
  return TRUE;
}

static Bool eval_g(Index n, Number* x, Bool new_x, Index m, Number* g, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)m; (void)user_data;
  g[0] = x[0] * x[1] * x[2] * x[3];
  g[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  return TRUE;
}

static Bool eval_jac_g(Index n, Number* x, Bool new_x, Index m, Index nele_jac, Index* iRow,
                       Index* jCol, Number* values, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)m; (void)nele_jac; (void)user_data;
  if (values == NULL) {
    for (Index k = 0; k < 8; ++k) {
      iRow[k] = k / 4;
      jCol[k] = k % 4;
    }
    return TRUE;
  }
  values[0] = x[1] * x[2] * x[3];
  values[1] = x[0] * x[2] * x[3];
  values[2] = x[0] * x[1] * x[3];
  values[3] = x[0] * x[1] * x[2];
  for (Index k = 0; k < 4; ++k) values[4 + k] = 2 * x[k];
  return TRUE;
}

/* The Hessian is approximated by limited-memory updates, so IPOPT never asks for it. */
static Bool eval_h(Index n, Number* x, Bool new_x, Number obj_factor, Index m, Number* lambda,
                   Bool new_lambda, Index nele_hess, Index* iRow, Index* jCol, Number* values,
                   UserDataPtr user_data) {
  (void)n; (void)x; (void)new_x; (void)obj_factor; (void)m; (void)lambda; (void)new_lambda;
  (void)nele_hess; (void)iRow; (void)jCol; (void)values; (void)user_data;
  return FALSE;
}

static Bool record_iterate(Index alg_mod, Index iter_count, Number obj_value, Number inf_pr,
                           Number inf_du, Number mu, Number d_norm, Number regularization_size,
                           Number alpha_du, Number alpha_pr, Index ls_trials,
                           UserDataPtr user_data) {
  (void)alg_mod; (void)mu; (void)d_norm; (void)regularization_size; (void)alpha_du;
  (void)alpha_pr; (void)ls_trials; (void)user_data;
  fprintf(iterates, "%d %.17g %.17g %.17g\n", (int)iter_count, obj_value, inf_pr, inf_du);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  iterates = fopen(argv[1], "w");
  if (iterates == NULL) return 2;
  Number x_L[4] = {1, 1, 1, 1}, x_U[4] = {5, 5, 5, 5};
  Number g_L[2] = {25, 40}, g_U[2] = {2e19, 40};
  IpoptProblem problem = CreateIpoptProblem(4, x_L, x_U, 2, g_L, g_U, 8, 10, 0, &eval_f,
                                            &eval_g, &eval_grad_f, &eval_jac_g, &eval_h);
  if (problem == NULL) return 2;
  AddIpoptStrOption(problem, "hessian_approximation", "limited-memory");
  AddIpoptNumOption(problem, "tol", 1e-9);
  OpenIpoptOutputFile(problem, argv[2], 5);
  SetIntermediateCallback(problem, &record_iterate);
  Number x[4] = {1, 5, 5, 1};
  Number g[2], objective = 0;
  setvbuf(stdout, NULL, _IOLBF, 0);
  const enum ApplicationReturnStatus status =
      IpoptSolve(problem, x, g, &objective, NULL, NULL, NULL, NULL);
  printf("Objectives\n{'CD': array([%.17g])}\n", objective);
  printf("Nonlinear constraints\n{'volume': array([%.17g]), 'area': array([%.17g])}\n",
         g[0], g[1]);
  FreeIpoptProblem(problem);
  fclose(iterates);
  return status == Solve_Succeeded ? 0 : 1;
}
