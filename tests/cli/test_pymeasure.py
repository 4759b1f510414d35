#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve driven by PyMeasure (Debian's python3-pymeasure) as a test
engineer writes a driver: an Instrument subclass with controls for the
setpoints and the output and measurements, check_errors() after a setting the
server refuses, over pyvisa-py on the loopback against psu-sim.
Usage: test_pymeasure.py PSU_SIM PSUCTL."""
import math
import sys

from pymeasure.instruments import Instrument

from servedsim import TIMEOUT_S, check, queued_errors, served

READ = "01 03 00 00 00 06 C5 C8"
SET_1A_5V = "01 10 00 00 00 02 04 00 64 01 F4 B2 67"      # 1.00 A, 5.00 V
SET_05A_5V = "01 10 00 00 00 02 04 00 32 01 F4 52 77"     # 0.50 A, 5.00 V
OUTPUT_ON = "01 06 00 02 00 01 E9 CA"
OUTPUT_OFF = "01 06 00 02 00 00 28 0A"


class Module(Instrument):
    """The module behind psuctl serve, as a PyMeasure driver."""

    voltage_setpoint = Instrument.control("VOLT?", "VOLT %g", "Voltage setpoint in V.")
    current_setpoint = Instrument.control("CURR?", "CURR %g", "Current setpoint in A.")
    output_enabled = Instrument.control("OUTP?", "OUTP %d", "Output on (True) or off.",
                                        get_process=lambda v: bool(int(v)), set_process=int)
    voltage = Instrument.measurement("MEAS:VOLT?", "Measured output voltage in V.")
    current = Instrument.measurement("MEAS:CURR?", "Measured output current in A.")
    power = Instrument.measurement("MEAS:POW?", "Output power in W.")
    # A failed query answers 9.91E37: check_get_errors reads why at once.
    checked_voltage = Instrument.measurement("MEAS:VOLT?", "Measured, errors checked.", check_get_errors=True)

    def __init__(self, resource, **kwargs):
        super().__init__(resource, "psu-panel module", visa_library="@py", read_termination="\n",
                         write_termination="\n", timeout=TIMEOUT_S * 1000, **kwargs)

    def check_errors(self):
        """Every error in the queue, oldest first, as (code, text); empties the queue."""
        self.errors = queued_errors(self.ask)
        return self.errors


def main():
    with served(sys.argv[1], sys.argv[2]) as s:
        psu = Module(f"TCPIP::127.0.0.1::{s.port}::SOCKET")
        check("id", psu.id.startswith("psu-panel,DC module 32V 5A,1,"), True)
        psu.voltage_setpoint = 5
        psu.current_setpoint = 0.5
        psu.output_enabled = True
        check("voltage_setpoint", psu.voltage_setpoint, 5.0)
        check("current_setpoint", psu.current_setpoint, 0.5)
        check("output_enabled", psu.output_enabled, True)
        check("voltage", psu.voltage, 5.0)          # 24 ohm load: 5.00 V, 0.21 A
        check("current", psu.current, 0.21)
        check("power", psu.power, 1.05)
        check("check_errors, nothing wrong", psu.check_errors(), [])
        psu.voltage_setpoint = 50                   # a script's bug: refused, nothing sent
        check("check_errors after VOLT 50", psu.check_errors(), [(-222, "Data out of range;0.10 to 32.00 V")])
        check("voltage_setpoint unchanged", psu.voltage_setpoint, 5.0)
        psu.output_enabled = False
        check("output_enabled", psu.output_enabled, False)
        s.sim_command("fault silent")
        check("voltage of a silent module is 9.91E37", psu.voltage, 9.91e37)
        s.sim_command("fault none")
        check("check_errors names why", psu.check_errors(), [(-240, "Hardware error;no-reply")])
        s.sim_command("fault silent")
        checked = psu.checked_voltage
        check("check_get_errors read why", (math.isclose(checked, 9.91e37), psu.errors),
              (True, [(-240, "Hardware error;no-reply")]))
        s.sim_command("fault none")
        psu.adapter.connection.close()
        check("frames on the line", s.frames(),
              [READ, SET_1A_5V, READ, SET_05A_5V, OUTPUT_ON, READ, READ, READ, READ, READ, READ,
               READ, OUTPUT_OFF, READ, READ, READ])


if __name__ == "__main__":
    main()
