señal = 1
Ärger = señal
