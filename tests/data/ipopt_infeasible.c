/* Minimises (x - 2)^2 + (y - 1)^2 with IPOPT subject to x^2 + y^2 <= 1 and x + y >= 3, which
 * no point satisfies. IPOPT falls into its feasibility restoration phase again and again,
 * marking those rows of its iteration table with an "r" after the iteration number, and ends
 * in restoration at a point of local infeasibility.
 *
 * IPOPT's console output is the program's standard output, the log that a test reads back.
 * The exit status is 0 when IPOPT reports the problem as locally infeasible, 1 otherwise. */
#include <IpStdCInterface.h>
#include <stdio.h>

static Bool eval_f(Index n, Number* x, Bool new_x, Number* obj_value, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)user_data;
  *obj_value = (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
  return TRUE;
}

static Bool eval_grad_f(Index n, Number* x, Bool new_x, Number* grad_f, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)user_data;
  grad_f[0] = 2 * (x[0] - 2);
  grad_f[1] = 2 * (x[1] - 1);
  return TRUE;
}

static Bool eval_g(Index n, Number* x, Bool new_x, Index m, Number* g, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)m; (void)user_data;
  g[0] = x[0] * x[0] + x[1] * x[1];
  g[1] = x[0] + x[1];
  return TRUE;
}

static Bool eval_jac_g(Index n, Number* x, Bool new_x, Index m, Index nele_jac, Index* iRow,
                       Index* jCol, Number* values, UserDataPtr user_data) {
  (void)n; (void)new_x; (void)m; (void)nele_jac; (void)user_data;
  if (values == NULL) {
    for (Index k = 0; k < 4; ++k) {
      iRow[k] = k / 2;
      jCol[k] = k % 2;
    }
    return TRUE;
  }
  values[0] = 2 * x[0];
  values[1] = 2 * x[1];
  values[2] = 1;
  values[3] = 1;
  return TRUE;
}

/* The Hessian of the Lagrangian is diagonal: 2 (obj_factor + lambda_0) on both entries. */
static Bool eval_h(Index n, Number* x, Bool new_x, Number obj_factor, Index m, Number* lambda,
                   Bool new_lambda, Index nele_hess, Index* iRow, Index* jCol, Number* values,
                   UserDataPtr user_data) {
  (void)n; (void)x; (void)new_x; (void)m; (void)new_lambda; (void)nele_hess; (void)user_data;
  if (values == NULL) {
    iRow[0] = jCol[0] = 0;
    iRow[1] = jCol[1] = 1;
    return TRUE;
  }
  values[0] = values[1] = 2 * (obj_factor + lambda[0]);
  return TRUE;
}

int main(void) {
  Number x_L[2] = {-2e19, -2e19}, x_U[2] = {2e19, 2e19};
  Number g_L[2] = {-2e19, 3}, g_U[2] = {1, 2e19};
  IpoptProblem problem = CreateIpoptProblem(2, x_L, x_U, 2, g_L, g_U, 4, 2, 0, &eval_f, &eval_g,
                                            &eval_grad_f, &eval_jac_g, &eval_h);
  if (problem == NULL) return 2;
  Number x[2] = {0, 0};
  Number objective = 0;
  setvbuf(stdout, NULL, _IOLBF, 0);
  const enum ApplicationReturnStatus status =
      IpoptSolve(problem, x, NULL, &objective, NULL, NULL, NULL, NULL);
  FreeIpoptProblem(problem);
  return status == Infeasible_Problem_Detected ? 0 : 1;
}
