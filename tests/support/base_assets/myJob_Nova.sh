#!/bin/bash
#SBATCH --job-name=nova_case
#SBATCH --nodes=1
#SBATCH --ntasks=1
#SBATCH --output=slurm-%j.out
cd "$SLURM_SUBMIT_DIR"
./Allrun.sh

 
