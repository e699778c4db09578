# An empty script: the run measures the start-up of the interpreter.
