Stop
Randomize
Randomize 42
