// waitFor and findBy poll for what they check; their bound only decides when to give up, which on a machine
// busy with builds must be far past the one second they default to.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 20_000 });
