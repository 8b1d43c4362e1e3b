"""Stand-in for the asset package base_assets: the two host job-script templates.

Both are batch scripts that run the case's Allrun.sh from the submission directory, so a
job submitted from one of them carries out the staged phase script.
"""
