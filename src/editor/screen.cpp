// placeholder until the editor screen lands
