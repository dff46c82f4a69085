// replaced by the generated context
