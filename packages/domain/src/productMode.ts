// The product mode is fixed when the front end is built; the built product
// is always "ordinary", and any other mode starts from the sample state.
export const productMode: string = "ordinary";

export const ordinaryMode: boolean = productMode === "ordinary";
