#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve with three modules on one line, driven by a PyMeasure
(Debian's python3-pymeasure) driver written the way multi-output supply
drivers are: one channel object per output whose controls carry the
channel, once by selection ("INST:NSEL n;:VOLT v") and once by channel list
("VOLT v,(@n)"), with check_errors() after a refused setting.
Usage: test_pymeasure_channels.py PSU_SIM PSUCTL."""
import sys

from pymeasure.instruments import Instrument

from servedsim import TIMEOUT_S, check, queued_errors, served


class SelectedChannel:
    """One output, selected before each command."""

    voltage_setpoint = Instrument.control("INST:NSEL {ch};:VOLT?", "INST:NSEL {ch};:VOLT %g", "Setpoint in V.")
    current_setpoint = Instrument.control("INST:NSEL {ch};:CURR?", "INST:NSEL {ch};:CURR %g", "Limit in A.")
    output_enabled = Instrument.control("INST:NSEL {ch};:OUTP?", "INST:NSEL {ch};:OUTP %d", "Output on or off.",
                                        get_process=lambda v: bool(int(v)), set_process=int)
    voltage = Instrument.measurement("INST:NSEL {ch};:MEAS:VOLT?", "Measured output voltage in V.")

    def __init__(self, parent, number):
        self.parent = parent
        self.number = number

    def write(self, command):
        self.parent.write(command.format(ch=self.number))

    def values(self, command, **kwargs):
        return self.parent.values(command.format(ch=self.number), **kwargs)

    def check_errors(self):
        return self.parent.check_errors()


class ListedChannel(SelectedChannel):
    """One output, named by a channel list in each command."""

    voltage_setpoint = Instrument.control("VOLT? (@{ch})", "VOLT %g,(@{ch})", "Setpoint in V.",
                                          check_set_errors=True)
    current_setpoint = Instrument.control("CURR? (@{ch})", "CURR %g,(@{ch})", "Limit in A.")
    output_enabled = Instrument.control("OUTP? (@{ch})", "OUTP %d,(@{ch})", "Output on or off.",
                                        get_process=lambda v: bool(int(v)), set_process=int)
    voltage = Instrument.measurement("MEAS:VOLT? (@{ch})", "Measured output voltage in V.")


class Supply(Instrument):
    def __init__(self, resource, channel_class, **kwargs):
        super().__init__(resource, "psu-panel, three modules", visa_library="@py", read_termination="\n",
                         write_termination="\n", timeout=TIMEOUT_S * 1000, **kwargs)
        self.ch = {n: channel_class(self, n) for n in (1, 2, 3)}

    def check_errors(self):
        self.errors = queued_errors(self.ask)
        return self.errors


def drive(psu, form):
    for n, volts in ((1, 3.3), (2, 5), (3, 12)):
        psu.ch[n].voltage_setpoint = volts
        psu.ch[n].current_setpoint = 1
    psu.ch[2].output_enabled = True
    check(f"{form}: setpoints", [psu.ch[n].voltage_setpoint for n in (1, 2, 3)], [3.3, 5.0, 12.0])
    check(f"{form}: outputs", [psu.ch[n].output_enabled for n in (1, 2, 3)], [False, True, False])
    check(f"{form}: CH2 measured", psu.ch[2].voltage, 5.0)   # 24 ohm load: 5.00 V, 0.21 A
    check(f"{form}: CH3 off measures 0", psu.ch[3].voltage, 0.0)
    check(f"{form}: no errors", psu.check_errors(), [])


def main():
    with served(sys.argv[1], sys.argv[2], serve_args=("--address", "1,2,3"), sim_args=("--address", "1,2,3")) as s:
        selected = Supply(f"TCPIP::127.0.0.1::{s.port}::SOCKET", SelectedChannel)
        selected.write("*RST")
        drive(selected, "INST:NSEL n;:VOLT v")
        selected.adapter.connection.close()

        listed = Supply(f"TCPIP::127.0.0.1::{s.port}::SOCKET", ListedChannel)
        listed.write("*RST")
        check("*RST: CH2's output off again", listed.ch[2].output_enabled, False)
        drive(listed, "VOLT v,(@n)")
        listed.ch[1].voltage_setpoint = 50   # a script's bug; check_set_errors reads the queue at once
        check("VOLT 50,(@1) refused", listed.errors, [(-222, "Data out of range;0.10 to 32.00 V")])
        check("CH1 setpoint unchanged", listed.ch[1].voltage_setpoint, 3.3)
        listed.write("*RST")
        listed.adapter.connection.close()


if __name__ == "__main__":
    main()
