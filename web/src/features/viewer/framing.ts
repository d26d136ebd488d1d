// Where the model viewer's camera goes for a model's bounding box.
import { Box3, Vector3 } from "three";

export type Framing = { target: Vector3; near: number; far: number; position: Vector3 };

/** Looks at the box's centre from a raised front corner, at a distance that scales with the box's diagonal. */
export function frameBox(box: Box3): Framing {
    const empty = box.isEmpty();
    const center = empty ? new Vector3() : box.getCenter(new Vector3());
    const diagonal = empty ? 0 : box.getSize(new Vector3()).length();
    const size = diagonal > 0 && Number.isFinite(diagonal) ? diagonal : 1;
    return {
        target: center,
        near: size / 100,
        far: size * 100,
        position: center.clone().add(new Vector3(0.6, 0.45, 0.9).multiplyScalar(size)),
    };
}
